/* Intrusive circular doubly linked list. A list is a head of the same type whose
 * links point to itself while the list is empty; records embed a list_head and
 * are reached back from it with list_entry. */
#ifndef ZW_LIST_H
#define ZW_LIST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct list_head {
    struct list_head *next, *prev;
};

#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(struct list_head *list)
{
    list->next = list;
    list->prev = list;
}

static inline void list_add_between(struct list_head *item, struct list_head *prev,
                                    struct list_head *next)
{
    next->prev = item;
    item->next = next;
    item->prev = prev;
    prev->next = item;
}

/* Append at the tail: walks from head->next then see records in insertion order. */
static inline void list_add_tail(struct list_head *item, struct list_head *head)
{
    list_add_between(item, head->prev, head);
}

static inline void list_add(struct list_head *item, struct list_head *head)
{
    list_add_between(item, head, head->next);
}

static inline int list_empty(const struct list_head *head)
{
    return head->next == head;
}

#define list_entry(ptr, type, member) \
    ((type *)((char *)(ptr) - offsetof(type, member)))

#define list_for_each(pos, head) \
    for ((pos) = (head)->next; (pos) != (head); (pos) = (pos)->next)

#ifdef __cplusplus
}
#endif

#endif
