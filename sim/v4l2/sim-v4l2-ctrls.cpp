// The V4L2 face's controls and events: the camera's controls (sim-ctrls.cpp)
// through QUERYCTRL, QUERY_EXT_CTRL, QUERYMENU, G/S_CTRL and G/S/TRY_EXT_CTRLS
// with the V4L2 core's rules (values clamped to the range and rounded to the
// step, menus and write-only or read-only controls checked), and control
// events through SUBSCRIBE_EVENT, DQEVENT and UNSUBSCRIBE_EVENT.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "sim-v4l2-face.h"

namespace v2 {

namespace {

const uint32_t k_next_flags = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
const uint32_t k_max_ext = 1024;  /* as the kernel's V4L2_CID_MAX_CTRLS */

/* The control an id names, or with the next flags the first after it (none
 * of ours is compound, so only NEXT_CTRL finds one). */
const sim_ctl *lookup(uint32_t id)
{
    if (!(id & k_next_flags))
        return sim_ctl_find(id);
    if (!(id & V4L2_CTRL_FLAG_NEXT_CTRL))
        return nullptr;
    // Takes the first id above the one given, so id 0 with NEXT_CTRL yields the first control, and
    // passing back the id found walks the list. This needs sim_ctl_next to go in ascending id
    // order: were 5 listed before 3, a walk would pass over 3.
    uint32_t after = id & ~k_next_flags;
    for (const sim_ctl *d = sim_ctl_next(nullptr); d; d = sim_ctl_next(d))
        if (d->id > after)
            return d;
    return nullptr;
}

/* the value the control takes for v: clamped and on the step; a menu value
 * outside the menu is refused. 0, or -ERANGE. */
int validate(const sim_ctl *d, int64_t *v)
{
    switch (d->type) {
    case V4L2_CTRL_TYPE_BUTTON:
        *v = 0;
        return 0;
    case V4L2_CTRL_TYPE_BOOLEAN:
        *v = *v != 0;
        return 0;
    case V4L2_CTRL_TYPE_MENU:
        return *v < d->min || *v > d->max ? -ERANGE : 0;
    default: {
        int64_t x = *v < d->min ? d->min : *v > d->max ? d->max : *v;
        // Rounds to the nearest step counted from min, not from 0. With min 0, max 10 and step 4,
        // 5 becomes 4, while 10 becomes (10 + 2) / 4 * 4 = 12, past max, and the next line steps
        // back to 8. The test also keeps a step of 0 from dividing.
        if (d->step > 1)
            x = d->min + (x - d->min + d->step / 2) / d->step * d->step;
        *v = x > d->max ? x - d->step : x;
        return 0;
    }
    }
}

void fill_ext(const sim_ctl *d, v4l2_query_ext_ctrl *q)
{
    // Clears q, so a caller that looks up by q->id must do so beforehand. The zeros also end the
    // name, as the copy below leaves the last byte alone.
    memset(q, 0, sizeof *q);
    q->id = d->id;
    q->type = d->type;
    strncpy(q->name, d->name, sizeof q->name - 1);
    q->minimum = d->min;
    q->maximum = d->max;
    q->step = (uint64_t)d->step;
    q->default_value = d->def;
    q->flags = d->flags;
    q->elem_size = 4;
    q->elems = 1;
}

}  // namespace

// Stores the values by position, without ids, so notify_ctrls must walk the same list with the
// same limit. The array needs room for k_max_ctls values, and the snapshot has to be taken before
// the change.
void snapshot_ctrls(const cam_state *c, int64_t *values)
{
    int i = 0;
    for (const sim_ctl *d = sim_ctl_next(nullptr); d && i < k_max_ctls; d = sim_ctl_next(d))
        values[i++] = d->get(c);
}

// Finds changes by comparison, so a control that moved as a side effect of setting another gets
// its event too. Before {5, 7} and now {5, 9} gives one event, for the second control; setting a
// control to the value it already has gives none.
void notify_ctrls(cam_state *c, const int64_t *before, unsigned from)
{
    bool sent = false;
    int i = 0;
    for (const sim_ctl *d = sim_ctl_next(nullptr); d && i < k_max_ctls; d = sim_ctl_next(d)) {
        int64_t now = d->get(c);
        if (now == before[i++])
            continue;
        sim_event e = {V4L2_EVENT_CTRL, d->id, V4L2_EVENT_CTRL_CH_VALUE, now, d->flags, 0,
                       sim_now_ns()};
        sim_file_event(c->num, e, from);
        sent = true;
    }
    if (sent)
        sim_wake_all(c);  /* a poll waiting for an event looks again */
}

void log_queryctrl(const sim_call &k) { sim_line_add(k.ln, "id=0x%08x", arg_of<v4l2_queryctrl>(k)->id); }

long act_queryctrl(const sim_call &k)
{
    v4l2_queryctrl *q = arg_of<v4l2_queryctrl>(k);
    // NEXT_COMPOUND is turned away here even together with NEXT_CTRL, whereas QUERY_EXT_CTRL
    // accepts the pair and goes by NEXT_CTRL.
    const sim_ctl *d = (q->id & V4L2_CTRL_FLAG_NEXT_COMPOUND) ? nullptr : lookup(q->id);
    if (!d)
        return -EINVAL;
    v4l2_query_ext_ctrl x;
    fill_ext(d, &x);
    memset(q, 0, sizeof *q);
    q->id = x.id;
    q->type = x.type;
    memcpy(q->name, x.name, sizeof q->name);
    q->minimum = (int32_t)x.minimum;
    q->maximum = (int32_t)x.maximum;
    q->step = (int32_t)x.step;
    q->default_value = (int32_t)x.default_value;
    q->flags = x.flags;
    sim_line_add(k.ln, "-> id=0x%08x", q->id);
    return 0;
}

void log_query_ext_ctrl(const sim_call &k)
{
    sim_line_add(k.ln, "id=0x%08x", arg_of<v4l2_query_ext_ctrl>(k)->id);
}

long act_query_ext_ctrl(const sim_call &k)
{
    v4l2_query_ext_ctrl *q = arg_of<v4l2_query_ext_ctrl>(k);
    const sim_ctl *d = lookup(q->id);
    if (!d)
        return -EINVAL;
    fill_ext(d, q);
    sim_line_add(k.ln, "-> id=0x%08x name=\"%s\"", q->id, q->name);
    return 0;
}

void log_querymenu(const sim_call &k)
{
    const v4l2_querymenu *m = arg_of<v4l2_querymenu>(k);
    sim_line_add(k.ln, "id=0x%08x index=%u", m->id, m->index);
}

long act_querymenu(const sim_call &k)
{
    v4l2_querymenu *m = arg_of<v4l2_querymenu>(k);
    const sim_ctl *d = sim_ctl_find(m->id);
    // The range test also guards the read of d->menu below. That table is indexed by the menu
    // value itself, not by its distance from min: with min 1, the first item is menu[1].
    if (!d || d->type != V4L2_CTRL_TYPE_MENU || (int64_t)m->index < d->min ||
        (int64_t)m->index > d->max)
        return -EINVAL;
    uint32_t id = m->id, index = m->index;
    memset(m, 0, sizeof *m);
    m->id = id;
    m->index = index;
    strncpy((char *)m->name, d->menu[index], sizeof m->name - 1);
    return 0;
}

void log_g_ctrl(const sim_call &k) { sim_line_add(k.ln, "id=0x%08x", arg_of<v4l2_control>(k)->id); }

long act_g_ctrl(const sim_call &k)
{
    v4l2_control *c = arg_of<v4l2_control>(k);
    const sim_ctl *d = sim_ctl_find(c->id);
    if (!d)
        return -EINVAL;
    if (d->flags & V4L2_CTRL_FLAG_WRITE_ONLY)
        return -EACCES;
    c->value = (int32_t)d->get(k.c);
    sim_line_add(k.ln, "value=%d", c->value);
    return 0;
}

void log_s_ctrl(const sim_call &k)
{
    const v4l2_control *c = arg_of<v4l2_control>(k);
    sim_line_add(k.ln, "id=0x%08x value=%d", c->id, c->value);
}

long act_s_ctrl(const sim_call &k)
{
    v4l2_control *c = arg_of<v4l2_control>(k);
    const sim_ctl *d = sim_ctl_find(c->id);
    if (!d)
        return -EINVAL;
    if (d->flags & V4L2_CTRL_FLAG_READ_ONLY)
        return -EACCES;
    // The check works on a 64-bit copy, so a refused value changes neither the record nor the
    // camera. What is written back is the adjusted value, which tells the program what was set.
    int64_t v = c->value;
    int r = validate(d, &v);
    if (r)
        return r;
    d->set(k.c, v);
    c->value = (int32_t)v;
    return 0;
}

/* ---- extended controls: the array travels in k.more ---- */

long fetch_ext_ctrls(int req, sim_call *k)
{
    if (req != SIM_REQ_V2_G_EXT_CTRLS && req != SIM_REQ_V2_S_EXT_CTRLS &&
        req != SIM_REQ_V2_TRY_EXT_CTRLS)
        return 0;
    const v4l2_ext_controls *cs = arg_of<v4l2_ext_controls>(*k);
    if (cs->count == 0)
        return 0;
    // Besides limiting the allocation, this bound keeps count within the values array of k_max_ext
    // entries in ext_ctrls.
    if (cs->count > k_max_ext)
        return -ENOMEM;
    size_t bytes = sizeof(v4l2_ext_control) * cs->count;
    void *copy = malloc(bytes);
    if (!copy)
        return -ENOMEM;
    if (sim_copy_from_user(copy, cs->controls, bytes) != 0) {
        free(copy);
        return -EFAULT;
    }
    // From here the copy belongs to the call. Neither store_ext_ctrls nor ext_ctrls frees it, so
    // that is left to whoever holds the sim_call.
    k->more = copy;
    return 0;
}

long store_ext_ctrls(int req, const sim_call &k)
{
    if (!k.more)
        return 0;
    (void)req;
    // The length is worked out again from count, so nothing may raise count between fetch and
    // store. The results are already in k.more, where ext_ctrls changed them in place.
    const v4l2_ext_controls *cs = arg_of<v4l2_ext_controls>(k);
    return sim_copy_to_user(cs->controls, k.more, sizeof(v4l2_ext_control) * cs->count);
}

namespace {

void log_ext(const sim_call &k)
{
    const v4l2_ext_controls *cs = arg_of<v4l2_ext_controls>(k);
    sim_line_add(k.ln, "which=0x%x count=%u", cs->which, cs->count);
    const v4l2_ext_control *c = (const v4l2_ext_control *)k.more;
    // Shows at most 16 controls to bound the line. With count 0 no array was fetched, and the test
    // of c covers that.
    for (uint32_t i = 0; c && i < cs->count && i < 16; i++)
        sim_line_add(k.ln, "0x%08x=%d", c[i].id, c[i].value);
}

enum ext_kind { EXT_GET, EXT_TRY, EXT_SET };

/* A failure of an extended-control request: the kernel copies the record
 * back even then, for error_idx. */
long ext_fail(const sim_call &k, uint32_t idx, long err)
{
    v4l2_ext_controls *cs = arg_of<v4l2_ext_controls>(k);
    cs->error_idx = idx;
    sim_copy_to_user(k.user, cs, sizeof *cs);
    return err;
}

// Works in two passes, first checking all entries and then reading or applying them, so a bad
// entry anywhere leaves the camera as it was. k.more must hold count entries, as fetch_ext_ctrls
// provides.
long ext_ctrls(const sim_call &k, ext_kind kind)
{
    v4l2_ext_controls *cs = arg_of<v4l2_ext_controls>(k);
    v4l2_ext_control *c = (v4l2_ext_control *)k.more;
    uint32_t which = cs->which;
    bool def = which == V4L2_CTRL_WHICH_DEF_VAL;
    if (which == V4L2_CTRL_WHICH_REQUEST_VAL)
        return ext_fail(k, cs->count, -EINVAL);  /* no requests to read or set */
    if (def && kind != EXT_GET)
        return ext_fail(k, cs->count, -EINVAL);
    // Any other value of which is taken as a control class, and then an entry from another class
    // is refused.
    bool by_class = which != V4L2_CTRL_WHICH_CUR_VAL && !def;
    if (cs->count == 0) {
        /* only whether the class exists */
        for (const sim_ctl *d = sim_ctl_next(nullptr); by_class && d; d = sim_ctl_next(d))
            if (V4L2_CTRL_ID2WHICH(d->id) == which)
                return 0;
        return by_class ? ext_fail(k, 0, -EINVAL) : 0;
    }
    /* validation: every control known, of the class asked for, readable or
     * writable as the request needs, with a value it takes */
    uint32_t fail_at = kind == EXT_TRY ? 0 : cs->count;  /* where a failure points */
    int64_t values[k_max_ext];
    for (uint32_t i = 0; i < cs->count; i++) {
        const sim_ctl *d = sim_ctl_find(c[i].id);
        // TRY points at the bad entry itself, while G and S give count to say that nothing was
        // read or set: with 3 controls and the second one bad, TRY reports 1 and S reports 3.
        uint32_t at = kind == EXT_TRY ? i : fail_at;
        if (!d || (by_class && V4L2_CTRL_ID2WHICH(d->id) != which))
            return ext_fail(k, at, -EINVAL);
        if (kind == EXT_GET && (d->flags & V4L2_CTRL_FLAG_WRITE_ONLY))
            return ext_fail(k, at, -EACCES);
        if (kind != EXT_GET && (d->flags & V4L2_CTRL_FLAG_READ_ONLY))
            return ext_fail(k, at, -EACCES);
        values[i] = c[i].value;
        if (kind != EXT_GET) {
            int r = validate(d, &values[i]);
            if (r)
                return ext_fail(k, at, r);
        }
    }
    // Nothing is refused from here on. TRY writes the adjusted values back without touching the
    // camera; SET also applies them in array order, so of two entries for one control the later
    // one wins.
    for (uint32_t i = 0; i < cs->count; i++) {
        const sim_ctl *d = sim_ctl_find(c[i].id);
        if (kind == EXT_GET)
            c[i].value = (int32_t)(def ? d->def : d->get(k.c));
        else
            c[i].value = (int32_t)values[i];
        if (kind == EXT_SET)
            d->set(k.c, values[i]);
    }
    return 0;
}

}  // namespace

void log_g_ext_ctrls(const sim_call &k) { log_ext(k); }
void log_s_ext_ctrls(const sim_call &k) { log_ext(k); }
void log_try_ext_ctrls(const sim_call &k) { log_ext(k); }
long act_g_ext_ctrls(const sim_call &k) { return ext_ctrls(k, EXT_GET); }
long act_s_ext_ctrls(const sim_call &k) { return ext_ctrls(k, EXT_SET); }
long act_try_ext_ctrls(const sim_call &k) { return ext_ctrls(k, EXT_TRY); }

/* ---- events ---- */

void log_subscribe_event(const sim_call &k)
{
    const v4l2_event_subscription *s = arg_of<v4l2_event_subscription>(k);
    sim_line_add(k.ln, "type=%u id=0x%08x flags=0x%x", s->type, s->id, s->flags);
}

void log_unsubscribe_event(const sim_call &k) { log_subscribe_event(k); }

long act_subscribe_event(const sim_call &k)
{
    v4l2_event_subscription *s = arg_of<v4l2_event_subscription>(k);
    sim_file *f = sim_file_get(k.file);
    const sim_ctl *d = sim_ctl_find(s->id);
    if (!f || s->type != V4L2_EVENT_CTRL || !d)
        return -EINVAL;
    int slot = -1;
    // A repeated subscription to the same type and id reuses its slot and just replaces the flags,
    // so it succeeds even when the table is full.
    for (int i = 0; i < f->nsubs && slot < 0; i++)
        if (f->subs[i].type == s->type && f->subs[i].id == s->id)
            slot = i;
    if (slot < 0) {
        if (f->nsubs == k_max_subs)
            return -ENOMEM;
        slot = f->nsubs++;
    }
    f->subs[slot] = {s->type, s->id, s->flags};
    /* a class control has no value to tell */
    if ((s->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) && d->type != V4L2_CTRL_TYPE_CTRL_CLASS) {
        uint32_t changes = V4L2_EVENT_CTRL_CH_FLAGS;
        if (!(d->flags & V4L2_CTRL_FLAG_WRITE_ONLY))
            changes |= V4L2_EVENT_CTRL_CH_VALUE;
        sim_event e = {V4L2_EVENT_CTRL, d->id, changes, d->get(k.c), d->flags, 0, sim_now_ns()};
        sim_file_event_to(f, e);  /* to this file alone */
    }
    return 0;
}

long act_unsubscribe_event(const sim_call &k)
{
    const v4l2_event_subscription *s = arg_of<v4l2_event_subscription>(k);
    sim_file *f = sim_file_get(k.file);
    if (!f)
        return -EINVAL;
    int kept = 0;
    // Packs the kept entries to the front in place; kept never passes i, so no entry is
    // overwritten before it is read. Of A, B and C with B removed, C moves to slot 1 and nsubs
    // becomes 2. V4L2_EVENT_ALL keeps none, and a subscription that is not there is no error.
    for (int i = 0; i < f->nsubs; i++)
        if (s->type != V4L2_EVENT_ALL && !(f->subs[i].type == s->type && f->subs[i].id == s->id))
            f->subs[kept++] = f->subs[i];
    f->nsubs = kept;
    return 0;
}

// The record is all output, so there is nothing to show until act_dqevent has filled it and logs
// it itself.
void log_dqevent(const sim_call &) {}

long act_dqevent(const sim_call &k)
{
    v4l2_event *ev = arg_of<v4l2_event>(k);
    sim_file *f = sim_file_get(k.file);
    if (!f || f->nev == 0)
        return -ENOENT;
    // The oldest event sits at index 0 and is copied out before the memmove overwrites it. With a
    // single event the move is 0 bytes long.
    const sim_event e = f->ev[0];
    memmove(&f->ev[0], &f->ev[1], sizeof f->ev[0] * (size_t)(f->nev - 1));
    f->nev--;
    const sim_ctl *d = sim_ctl_find(e.id);
    memset(ev, 0, sizeof *ev);
    ev->type = e.type;
    ev->id = e.id;
    ev->u.ctrl.changes = e.changes;
    ev->u.ctrl.type = d ? d->type : 0;
    ev->u.ctrl.value64 = e.value;
    ev->u.ctrl.value = (int32_t)e.value;
    ev->u.ctrl.flags = e.flags;
    if (d) {
        ev->u.ctrl.minimum = (int32_t)d->min;
        ev->u.ctrl.maximum = (int32_t)d->max;
        ev->u.ctrl.step = (int32_t)d->step;
        ev->u.ctrl.default_value = (int32_t)d->def;
    }
    // Counted after the removal: with 3 events queued, the program gets the first and a pending of
    // 2.
    ev->pending = (uint32_t)f->nev;
    ev->sequence = e.sequence;
    ev->timestamp.tv_sec = (time_t)(e.ts_ns / 1000000000LL);
    ev->timestamp.tv_nsec = (long)(e.ts_ns % 1000000000LL);
    sim_line_add(k.ln, "type=%u id=0x%08x value=%lld pending=%u", ev->type, ev->id,
                 (long long)e.value, ev->pending);
    return 0;
}

}  // namespace v2
