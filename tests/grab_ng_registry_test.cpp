// Plugin registries, register calls and lookups.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "grab-ng.h"
#include "zw_test_support.h"

namespace {

// ng_conv has to stay first: EachCallAppendsToItsOwnRegistry skips index 0 because that registry
// receives three records and the others one.
list_head *const all_heads[] = {&ng_conv,    &ng_aconv,      &ng_filters,     &ng_writers,
                                &ng_readers, &ng_vid_drivers, &ng_dsp_drivers, &ng_mix_drivers};

char plug[] = "testplug";

// The limit of 1000 ends the walk when a damaged list no longer leads back to its head, so a test
// fails instead of hanging.
size_t length(const list_head *head)
{
    size_t n = 0;
    for (const list_head *p = head->next; p != head && n < 1000; p = p->next)
        n++;
    return n;
}

// Calls seen by the fake plugins, in order.
std::vector<std::string> calls;

// The fake plugins are lambdas without captures, as they must convert to plain function pointers;
// a global log is how they report back.
void note(const std::string &what)
{
    calls.push_back(what);
}

// Registries are process-wide and only grow; when several tests share a process,
// start each from empty ones (the records are the tests' own).
class Registry : public testing::Test {
protected:
    // Only the heads are reset. The records keep their old links, but a walk from a head no longer
    // reaches them, so a later test can register the same record again.
    void SetUp() override
    {
        for (list_head *head : all_heads)
            INIT_LIST_HEAD(head);
        calls.clear();
        ng_debug = 0;
        // A shell command that succeeds silently, so opening with a screen does not start the real
        // v4l-conf.
        strcpy(ng_v4l_conf, "true");
    }
};

// Runs before any other test of this file touches the heads.
// Empty registries at load time: grab_ng_registry_load_test.cpp.

// ------------------------------------------------------------------
// registering

ng_video_conv convs[3];
// A registry links through the list member inside the record itself, so records need static
// storage: one on the stack would leave a dangling link behind when its test returns.
ng_audio_conv aconvs[1];
ng_filter filter_rec;
ng_writer writer_rec;
ng_reader reader_rec;
ng_vid_driver vid_rec;
ng_dsp_driver dsp_rec;
ng_mix_driver mix_rec;

// Hides the differing record types and counts behind one signature, so one loop can drive every
// register function with a magic of its choice.
struct RegisterCall {
    const char *what;
    int (*call)(int magic);
    list_head *head;
};

const RegisterCall register_calls[] = {
    {"conv", [](int m) { return ng_conv_register(m, plug, convs, 3); }, &ng_conv},
    {"aconv", [](int m) { return ng_aconv_register(m, plug, aconvs, 1); }, &ng_aconv},
    {"filter", [](int m) { return ng_filter_register(m, plug, &filter_rec); }, &ng_filters},
    {"writer", [](int m) { return ng_writer_register(m, plug, &writer_rec); }, &ng_writers},
    {"reader", [](int m) { return ng_reader_register(m, plug, &reader_rec); }, &ng_readers},
    {"vid", [](int m) { return ng_vid_driver_register(m, plug, &vid_rec); }, &ng_vid_drivers},
    {"dsp", [](int m) { return ng_dsp_driver_register(m, plug, &dsp_rec); }, &ng_dsp_drivers},
    {"mix", [](int m) { return ng_mix_driver_register(m, plug, &mix_rec); }, &ng_mix_drivers},
};

// The empty registry after each refusal shows that the magic is checked before anything is linked.
TEST_F(Registry, WrongMagicIsRefusedWithMessage)
{
    for (const RegisterCall &c : register_calls) {
        capture_stderr();
        EXPECT_EQ(c.call(0), -1) << c.what;
        EXPECT_EQ(captured_stderr(),
                  "ERROR: plugin magic mismatch [telvu=537067817,testplug=0]\n")
            << c.what;
        EXPECT_EQ(length(c.head), 0u) << c.what;
    }
}

TEST_F(Registry, EachCallAppendsToItsOwnRegistry)
{
    for (const RegisterCall &c : register_calls)
        EXPECT_EQ(c.call(NG_PLUGIN_MAGIC), 0) << c.what;
    EXPECT_EQ(length(&ng_conv), 3u);
    // Starts at 1 because ng_conv, at index 0, was checked above with its three records.
    for (size_t n = 1; n < std::size(all_heads); n++)
        EXPECT_EQ(length(all_heads[n]), 1u) << n;
    // array order is list order
    EXPECT_EQ(ng_conv.next, &convs[0].list);
    EXPECT_EQ(convs[0].list.next, &convs[1].list);
    // The lists are circular, so the head's prev is the last record appended.
    EXPECT_EQ(ng_conv.prev, &convs[2].list);
}

// An empty or negative count is success with nothing to do, not an error, so a plugin may offer an
// empty table.
TEST_F(Registry, ArrayWithCountZeroOrLessRegistersNothing)
{
    EXPECT_EQ(ng_conv_register(NG_PLUGIN_MAGIC, plug, convs, 0), 0);
    EXPECT_EQ(ng_conv_register(NG_PLUGIN_MAGIC, plug, convs, -2), 0);
    EXPECT_EQ(ng_aconv_register(NG_PLUGIN_MAGIC, plug, aconvs, 0), 0);
    EXPECT_EQ(length(&ng_conv), 0u);
    EXPECT_EQ(length(&ng_aconv), 0u);
}

TEST_F(Registry, RecordAlreadyLinkedIsRefusedAndListsStayIntact)
{
    ASSERT_EQ(ng_filter_register(NG_PLUGIN_MAGIC, plug, &filter_rec), 0);
    // Only the middle element is linked beforehand. The refused call for all three must therefore
    // not leave convs[0] behind either, which the length of 1 and the head's next pointer confirm
    // below.
    ASSERT_EQ(ng_conv_register(NG_PLUGIN_MAGIC, plug, &convs[1], 1), 0);

    capture_stderr();
    EXPECT_EQ(ng_filter_register(NG_PLUGIN_MAGIC, plug, &filter_rec), -1);
    // one linked record in the array refuses the whole array
    EXPECT_EQ(ng_conv_register(NG_PLUGIN_MAGIC, plug, convs, 3), -1);
    EXPECT_EQ(captured_stderr(),
              "ERROR: plugin testplug: record is registered already\n"
              "ERROR: plugin testplug: record is registered already\n");

    EXPECT_EQ(length(&ng_filters), 1u);
    // With one record in the list both of its links lead to the head. Linking it a second time
    // would have made it point at itself, and a walk would never end.
    EXPECT_EQ(filter_rec.list.next, &ng_filters);
    EXPECT_EQ(filter_rec.list.prev, &ng_filters);
    EXPECT_EQ(length(&ng_conv), 1u);
    EXPECT_EQ(ng_conv.next, &convs[1].list);

    // a record linked in another registry: video and audio converters share
    // one layout, so the same memory can be offered as either
    static_assert(sizeof(ng_video_conv) == sizeof(ng_audio_conv));
    static_assert(offsetof(ng_video_conv, list) == offsetof(ng_audio_conv, list));
    // The same list member is now offered to ng_aconv while it is linked in ng_conv. Looking
    // through the target registry alone would miss that, and linking it again would break the
    // video list.
    ng_audio_conv *alias = reinterpret_cast<ng_audio_conv *>(&convs[1]);
    EXPECT_EQ(ng_aconv_register(NG_PLUGIN_MAGIC, plug, alias, 1), -1);
    EXPECT_EQ(length(&ng_aconv), 0u);
    EXPECT_EQ(length(&ng_conv), 1u);
}

// ------------------------------------------------------------------
// converters

TEST_F(Registry, LookupsOnEmptyRegistriesFindNothing)
{
    int i = 0;
    EXPECT_EQ(ng_conv_find_to(1, &i), nullptr);
    EXPECT_EQ(ng_conv_find_from(1, &i), nullptr);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(ng_conv_find_match(1, 2), nullptr);
    // Starts as a known non-null address, so that any write to the handle would show.
    void *h = &i;
    char dev[] = "/dev/null";
    EXPECT_EQ(ng_vid_open(dev, nullptr, nullptr, nullptr, &h), nullptr);
    EXPECT_EQ(h, &i); // no candidate tried
    EXPECT_EQ(ng_dsp_open(dev, nullptr, 0, &h), nullptr);
    EXPECT_EQ(ng_mix_init(dev, dev), nullptr);
    EXPECT_EQ(ng_find_reader(dev), nullptr);
}

// The converter's second value is the target format. Target 9 sits at positions 0 and 2, and each
// hit leaves the cursor one past its position: 1, then 3. The third call starts at the end and
// leaves it there.
TEST_F(Registry, FindToCursorCountsPositions)
{
    static ng_video_conv c[3] = {{1, 9, {}, {}, {}, {}, {}}, {2, 4, {}, {}, {}, {}, {}},
                                 {3, 9, {}, {}, {}, {}, {}}};
    ASSERT_EQ(ng_conv_register(NG_PLUGIN_MAGIC, plug, c, 3), 0);
    struct Step {
        ng_video_conv *hit;
        int cursor;
    } steps[] = {{&c[0], 1}, {&c[2], 3}, {nullptr, 3}};
    int i = 0;
    for (const Step &s : steps) {
        EXPECT_EQ(ng_conv_find_to(9, &i), s.hit);
        EXPECT_EQ(i, s.cursor);
    }
    i = 0;
    EXPECT_EQ(ng_conv_find_to(7, &i), nullptr);
    EXPECT_EQ(i, 3); // a miss runs the cursor to the list length
}

// The first value is the source format, and only c[2] has 5. A hit raises the cursor by one, not
// to the hit's position, so starting at 0, 1 or 2 leads to c[2] each time. From 3 only c[3] is
// left, and the miss keeps the cursor at 3.
TEST_F(Registry, FindFromCursorCountsHits)
{
    static ng_video_conv c[4] = {{1, 9, {}, {}, {}, {}, {}}, {2, 9, {}, {}, {}, {}, {}},
                                 {5, 9, {}, {}, {}, {}, {}}, {3, 9, {}, {}, {}, {}, {}}};
    ASSERT_EQ(ng_conv_register(NG_PLUGIN_MAGIC, plug, c, 4), 0);
    struct Step {
        ng_video_conv *hit;
        int cursor;
    } steps[] = {{&c[2], 1}, {&c[2], 2}, {&c[2], 3}, {nullptr, 3}};
    int i = 0;
    for (const Step &s : steps) {
        EXPECT_EQ(ng_conv_find_from(5, &i), s.hit);
        EXPECT_EQ(i, s.cursor);
    }
}

// Both a[1] and b[0] convert 2 to 3, and the one registered earlier is returned. Asking for 1 to 3
// finds nothing, although 1 to 2 and 2 to 3 exist: converters are not chained.
TEST_F(Registry, FindMatchFirstRegisteredWins)
{
    static ng_video_conv a[2] = {{1, 2, {}, {}, {}, {}, {}}, {2, 3, {}, {}, {}, {}, {}}};
    static ng_video_conv b[1] = {{2, 3, {}, {}, {}, {}, {}}};
    ASSERT_EQ(ng_conv_register(NG_PLUGIN_MAGIC, plug, a, 2), 0);
    ASSERT_EQ(ng_conv_register(NG_PLUGIN_MAGIC, plug, b, 1), 0);
    EXPECT_EQ(ng_conv_find_match(2, 3), &a[1]);
    EXPECT_EQ(ng_conv_find_match(1, 2), &a[0]);
    EXPECT_EQ(ng_conv_find_match(1, 3), nullptr);
}

// ------------------------------------------------------------------
// filters

ng_video_buf filtered_out;

// Init hands out the address of calls as its handle, and frame and fini compare against it. A lost
// or swapped handle thus changes the log text and fails the comparison of calls.
ng_filter make_filter(int fmts)
{
    ng_filter f{};
    f.name = plug;
    f.fmts = fmts;
    f.init = [](ng_video_fmt *fmt) -> void * {
        note("init " + std::to_string(fmt->fmtid));
        return &calls;
    };
    f.frame = [](void *h, ng_video_buf *) {
        note(h == &calls ? "frame" : "frame with a wrong handle");
        return &filtered_out;
    };
    f.fini = [](void *h) { note(h == &calls ? "fini" : "fini with a wrong handle"); };
    return f;
}

// The filter's fmts is a bit mask indexed by format id. Id 31 uses the sign bit, hence INT32_MIN.
// Id 40 has no bit in 32, and shifting an int that far is undefined, so it must be refused even
// with all bits set.
TEST_F(Registry, FilterSingleAppliesOnlyToAcceptedFormats)
{
    ng_video_buf in{};
    struct Case {
        unsigned int fmtid;
        int fmts;
        bool applied;
    } cases[] = {
        {NG_VFMT_GRAY8, 1 << NG_VFMT_GRAY8, true},
        {NG_VFMT_UYVY, 1 << NG_VFMT_UYVY | 1, true},
        {NG_VFMT_GRAY8, 1 << NG_VFMT_RGB24, false},
        {NG_VFMT_NONE, 0, false},
        {31, INT32_MIN, true},
        {40, -1, false}, // beyond the mask
    };
    for (const Case &c : cases) {
        calls.clear();
        in.fmt.fmtid = c.fmtid;
        ng_filter f = make_filter(c.fmts);
        ng_video_buf *out = ng_filter_single(&f, &in);
        // An accepted frame takes the filter through a whole life: init, one frame, fini. A
        // refused one comes back as the very same buffer with no callback run.
        if (c.applied) {
            EXPECT_EQ(out, &filtered_out) << c.fmtid;
            EXPECT_EQ(calls, (std::vector<std::string>{"init " + std::to_string(c.fmtid),
                                                       "frame", "fini"}));
        } else {
            EXPECT_EQ(out, &in) << c.fmtid;
            EXPECT_TRUE(calls.empty()) << c.fmtid;
        }
    }
    // No filter at all also passes the buffer through.
    EXPECT_EQ(ng_filter_single(nullptr, &in), &in);
}

// ------------------------------------------------------------------
// video drivers

struct TempDir {
    // Stays empty if the directory could not be made, which the tests assert against before using
    // it. Pass TempDir by reference: the destructor of a copy would delete the directory while the
    // original is still in use.
    std::string path;
    TempDir()
    {
        // A TMPDIR that is set but empty counts as unset; otherwise the directory would be created
        // directly under the root.
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ngregXXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        // mkdtemp replaces the XXXXXX in place, so it needs a writable, terminated buffer rather
        // than the string's const data.
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr)
            path = buf.data();
    }
    ~TempDir()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    bool has(const std::string &name) const
    {
        struct stat st;
        return stat((path + "/" + name).c_str(), &st) == 0;
    }
};

// Only the addresses matter, as two handles that can be told apart. The second one also plays the
// framebuffer base in setupfb.
int fake_handle_a, fake_handle_b;

// A lambda with captures would not convert to a function pointer, so the arguments choose between
// ready-made lambdas instead. The unary plus converts both arms to the same pointer type, which
// the conditional operator needs.
ng_vid_driver make_vid(const char *name, int caps, bool opens)
{
    ng_vid_driver d{};
    d.name = name;
    d.open = opens ? +[](char *dev) -> void * {
        note(std::string("open ") + dev);
        return &fake_handle_a;
    } : +[](char *dev) -> void * {
        note(std::string("open ") + dev + " fails");
        return nullptr;
    };
    // Of caps only the overlay bit counts; capture is reported either way.
    d.capabilities = caps & NG_CAP_OVERLAY ? +[](void *) {
        note("capabilities");
        return NG_CAP_OVERLAY | NG_CAP_CAPTURE;
    } : +[](void *) {
        note("capabilities");
        return NG_CAP_CAPTURE;
    };
    // The width of 800 identifies the screen format below, so the log proves that handle, format
    // and base all arrived in their places.
    d.setupfb = [](void *h, ng_video_fmt *fmt, void *base) {
        note(h == &fake_handle_a && fmt->width == 800 && base == &fake_handle_b
                 ? "setupfb"
                 : "setupfb with wrong arguments");
        return 0;
    };
    return d;
}

char dev0[] = "/dev/video0";
// The width must match the check in make_vid's setupfb; 3200 is 800 pixels of 4 bytes.
ng_video_fmt screen{NG_VFMT_RGB32, 800, 600, 3200};

// The search ends at the first driver that opens: bad fails, good succeeds, and later appears
// neither in the trace nor in the log.
TEST_F(Registry, VidOpenTriesDriversInOrderAndReports)
{
    static ng_vid_driver bad = make_vid("bad", NG_CAP_OVERLAY, false);
    static ng_vid_driver good = make_vid("good", 0, true);
    static ng_vid_driver later = make_vid("later", 0, true);
    ASSERT_EQ(ng_vid_driver_register(NG_PLUGIN_MAGIC, plug, &bad), 0);
    ASSERT_EQ(ng_vid_driver_register(NG_PLUGIN_MAGIC, plug, &good), 0);
    ASSERT_EQ(ng_vid_driver_register(NG_PLUGIN_MAGIC, plug, &later), 0);

    ng_debug = 1;
    void *h = nullptr;
    capture_stderr();
    EXPECT_EQ(ng_vid_open(dev0, nullptr, nullptr, nullptr, &h), &good);
    EXPECT_EQ(captured_stderr(),
              "vid-open: trying: bad... \n"
              "vid-open: failed: bad\n"
              "vid-open: trying: good... \n"
              "vid-open: ok: good\n");
    EXPECT_EQ(h, &fake_handle_a);
    // no screen: neither capabilities nor setupfb
    EXPECT_EQ(calls, (std::vector<std::string>{"open /dev/video0 fails", "open /dev/video0"}));

    ng_debug = 0;
    capture_stderr();
    EXPECT_EQ(ng_vid_open(dev0, nullptr, nullptr, nullptr, &h), &good);
    EXPECT_EQ(captured_stderr(), "");
}

TEST_F(Registry, VidOpenSetsUpFramebufferOnlyForOverlayWithScreen)
{
    struct Case {
        int caps;
        bool with_screen;
        std::vector<std::string> calls;
    } cases[] = {
        {NG_CAP_OVERLAY, true, {"open /dev/video0", "capabilities", "setupfb"}},
        {0, true, {"open /dev/video0", "capabilities"}},
        {NG_CAP_OVERLAY, false, {"open /dev/video0"}},
    };
    // The same record is registered in each round, so the heads must be emptied first or the
    // second round would be refused as registered already.
    for (const Case &c : cases) {
        for (list_head *head : all_heads)
            INIT_LIST_HEAD(head);
        static ng_vid_driver d;
        // Assigned separately because the initialiser of a static runs only once, while each round
        // needs its own capabilities.
        d = make_vid("v4l", c.caps, true);
        ASSERT_EQ(ng_vid_driver_register(NG_PLUGIN_MAGIC, plug, &d), 0);
        calls.clear();
        void *h = nullptr;
        EXPECT_EQ(ng_vid_open(dev0, nullptr, c.with_screen ? &screen : nullptr, &fake_handle_b,
                              &h),
                  &d);
        EXPECT_EQ(calls, c.calls) << c.caps << " " << c.with_screen;
    }
}

// The driver registered first is passed over without being opened, as the single open in the log
// shows.
TEST_F(Registry, VidOpenMatchesDriverNameIgnoringCase)
{
    static ng_vid_driver other = make_vid("other", 0, true);
    static ng_vid_driver v4l = make_vid("v4l", 0, true);
    ASSERT_EQ(ng_vid_driver_register(NG_PLUGIN_MAGIC, plug, &other), 0);
    ASSERT_EQ(ng_vid_driver_register(NG_PLUGIN_MAGIC, plug, &v4l), 0);

    char upper[] = "V4L", none[] = "bttv";
    void *h = nullptr;
    EXPECT_EQ(ng_vid_open(dev0, upper, nullptr, nullptr, &h), &v4l);
    EXPECT_EQ(calls, (std::vector<std::string>{"open /dev/video0"}));

    calls.clear();
    // When no name matches, nothing is opened and the handle keeps this value, unlike after a
    // failed open, which leaves it null.
    h = &fake_handle_b;
    EXPECT_EQ(ng_vid_open(dev0, none, nullptr, nullptr, &h), nullptr);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(h, &fake_handle_b);
}

// A null name is printed as (null). Such a driver is skipped when a name is asked for, even though
// it was registered first, but takes its normal turn when none is given.
TEST_F(Registry, NullNamesPrintAsNullAndAreNeverAskedFor)
{
    capture_stderr();
    EXPECT_EQ(ng_filter_register(0, nullptr, &filter_rec), -1);
    EXPECT_EQ(captured_stderr(),
              "ERROR: plugin magic mismatch [telvu=537067817,(null)=0]\n");

    static ng_vid_driver nameless = make_vid(nullptr, 0, true);
    static ng_vid_driver v4l = make_vid("v4l", 0, true);
    ASSERT_EQ(ng_vid_driver_register(NG_PLUGIN_MAGIC, plug, &nameless), 0);
    ASSERT_EQ(ng_vid_driver_register(NG_PLUGIN_MAGIC, plug, &v4l), 0);
    char name[] = "v4l";
    void *h = nullptr;
    EXPECT_EQ(ng_vid_open(dev0, name, nullptr, nullptr, &h), &v4l);

    ng_debug = 1;
    capture_stderr();
    EXPECT_EQ(ng_vid_open(dev0, nullptr, nullptr, nullptr, &h), &nameless);
    EXPECT_EQ(captured_stderr(),
              "vid-open: trying: (null)... \nvid-open: ok: (null)\n");
}

TEST_F(Registry, VidOpenLeavesNullHandleWhenEveryOpenFails)
{
    static ng_vid_driver bad = make_vid("bad", 0, false);
    ASSERT_EQ(ng_vid_driver_register(NG_PLUGIN_MAGIC, plug, &bad), 0);
    // Non-null beforehand, so the null seen afterwards must have been written by the failed
    // attempt.
    void *h = &fake_handle_b;
    EXPECT_EQ(ng_vid_open(dev0, nullptr, nullptr, nullptr, &h), nullptr);
    EXPECT_EQ(h, nullptr);
}

// The command touches a file in a fresh directory, so the file's existence tells whether the shell
// ran it.
TEST_F(Registry, VidOpenRunsConfigCommandOnlyWithScreen)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    static ng_vid_driver d = make_vid("v4l", 0, true);
    ASSERT_EQ(ng_vid_driver_register(NG_PLUGIN_MAGIC, plug, &d), 0);
    void *h = nullptr;

    snprintf(ng_v4l_conf, sizeof(ng_v4l_conf), "touch '%s/without'", dir.path.c_str());
    EXPECT_EQ(ng_vid_open(dev0, nullptr, nullptr, nullptr, &h), &d);
    EXPECT_FALSE(dir.has("without"));

    snprintf(ng_v4l_conf, sizeof(ng_v4l_conf), "touch '%s/with'", dir.path.c_str());
    capture_stderr();
    EXPECT_EQ(ng_vid_open(dev0, nullptr, &screen, nullptr, &h), &d);
    EXPECT_EQ(captured_stderr(), "");
    EXPECT_TRUE(dir.has("with"));

    // also with no driver registered at all
    for (list_head *head : all_heads)
        INIT_LIST_HEAD(head);
    snprintf(ng_v4l_conf, sizeof(ng_v4l_conf), "touch '%s/alone'", dir.path.c_str());
    // A null result here comes from the empty registry; the command has run all the same, so it
    // does not depend on finding a driver.
    EXPECT_EQ(ng_vid_open(dev0, nullptr, &screen, nullptr, &h), nullptr);
    EXPECT_TRUE(dir.has("alone"));
}

TEST_F(Registry, VidOpenGoesOnAfterFailingConfigCommand)
{
    static ng_vid_driver d = make_vid("v4l", 0, true);
    ASSERT_EQ(ng_vid_driver_register(NG_PLUGIN_MAGIC, plug, &d), 0);
    void *h = nullptr;
    // Three ways to fail: a non-zero exit status, a shell killed by its own signal ($$ is its
    // process id), and a program that does not exist. The redirection keeps the shell's own
    // complaint out of the captured text.
    for (const char *cmd : {"exit 1", "kill -TERM $$", "/nonexistent/v4l-conf 2>/dev/null"}) {
        strcpy(ng_v4l_conf, cmd);
        capture_stderr();
        EXPECT_EQ(ng_vid_open(dev0, nullptr, &screen, nullptr, &h), &d) << cmd;
        EXPECT_EQ(captured_stderr(),
                  "v4l-conf had some trouble, trying to continue anyway\n")
            << cmd;
    }
}

TEST_F(Registry, VidOpenGoesOnWhenShellCannotBeRun)
{
    // With SIGCHLD ignored the child is reaped by the kernel, so the shell's
    // status cannot be collected and system() reports -1.
    static ng_vid_driver d = make_vid("v4l", 0, true);
    ASSERT_EQ(ng_vid_driver_register(NG_PLUGIN_MAGIC, plug, &d), 0);
    void *h = nullptr;
    struct sigaction ign{}, old{};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ign, &old), 0);
    capture_stderr();
    const ng_vid_driver *got = ng_vid_open(dev0, nullptr, &screen, nullptr, &h);
    std::string err = captured_stderr();
    // Restored before the checks, since the disposition is process-wide and later system() calls
    // need to collect their child's status.
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(got, &d);
    EXPECT_EQ(err, "could'nt start v4l-conf\n");
}

TEST_F(Registry, VidOpenRunsAnUnterminatedCommandWithAllItsBytes)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // 256 bytes and no terminator; the file name fills the last four bytes, so a
    // command cut short or run on past the buffer would not create "last"
    std::string cmd = "cd '" + dir.path + "' && touch ";
    // Leaves room for the name and some padding. With a longer path the subtraction below could
    // wrap round to a huge unsigned count.
    ASSERT_LT(cmd.size(), sizeof(ng_v4l_conf) - 8);
    // Spaces between touch and its argument mean nothing to the shell, so they can fill the
    // command up to the exact buffer size.
    cmd.append(sizeof(ng_v4l_conf) - 4 - cmd.size(), ' ');
    cmd += "last";
    ASSERT_EQ(cmd.size(), sizeof(ng_v4l_conf));
    // memcpy, because the buffer has no byte left for the terminator that strcpy would add.
    memcpy(ng_v4l_conf, cmd.data(), sizeof(ng_v4l_conf));
    void *h = nullptr;
    // No driver is registered, so the result is null and the created file is the real evidence.
    EXPECT_EQ(ng_vid_open(dev0, nullptr, &screen, nullptr, &h), nullptr);
    EXPECT_TRUE(dir.has("last"));
    strcpy(ng_v4l_conf, "true");
}

// ------------------------------------------------------------------
// audio drivers and mixers

ng_dsp_driver make_dsp(const char *name, bool can_read, bool can_write, bool opens)
{
    // Read and write start out null and are set only on request; a null pointer is how a driver
    // shows that it cannot work in that direction.
    ng_dsp_driver d{};
    d.name = name;
    d.open = opens ? +[](char *, ng_audio_fmt *, int record) -> void * {
        note("open " + std::to_string(record));
        return &fake_handle_a;
    } : +[](char *, ng_audio_fmt *, int record) -> void * {
        note("open " + std::to_string(record) + " fails");
        return nullptr;
    };
    if (can_read)
        d.read = [](void *, int64_t) -> ng_audio_buf * { return nullptr; };
    if (can_write)
        d.write = [](void *, ng_audio_buf *b) { return b; };
    return d;
}

// For recording, nameless is skipped despite having both functions, play has no read, recbad is
// tried and fails, and rec opens. For playback play is the first usable driver, so the log holds a
// single open.
TEST_F(Registry, DspOpenSkipsDriversThatCannotWorkThatWay)
{
    static ng_dsp_driver nameless = make_dsp(nullptr, true, true, true);
    static ng_dsp_driver play = make_dsp("play", false, true, true);
    static ng_dsp_driver rec_bad = make_dsp("recbad", true, false, false);
    static ng_dsp_driver rec = make_dsp("rec", true, false, true);
    for (ng_dsp_driver *d : {&nameless, &play, &rec_bad, &rec})
        ASSERT_EQ(ng_dsp_driver_register(NG_PLUGIN_MAGIC, plug, d), 0);

    ng_debug = 1;
    void *h = nullptr;
    char dev[] = "/dev/dsp";
    ng_audio_fmt fmt{NG_AFMT_16LE_STEREO, 44100};
    capture_stderr();
    EXPECT_EQ(ng_dsp_open(dev, &fmt, 1, &h), &rec);
    EXPECT_EQ(captured_stderr(),
              "dsp-open: trying: recbad... \n"
              "dsp-open: failed: recbad\n"
              "dsp-open: trying: rec... \n"
              "dsp-open: ok: rec\n");
    EXPECT_EQ(h, &fake_handle_a);

    calls.clear();
    ng_debug = 0;
    EXPECT_EQ(ng_dsp_open(dev, &fmt, 0, &h), &play);
    EXPECT_EQ(calls, (std::vector<std::string>{"open 0"}));
}

// Tests compare just the address, which shows that the array returned by volctl is handed on as it
// is.
ng_attribute mixer_attrs[] = {{NG_ATTR_VOLUME, "volume", 0, 0, nullptr, 0, 100, 0, nullptr,
                               nullptr, nullptr, nullptr},
                              {}};

// A mixer that opens but offers no control is closed again with its own handle, and the search
// goes on. One that fails to open has no handle, so its close must not run.
TEST_F(Registry, MixInitClosesDriversWithoutControls)
{
    static ng_mix_driver none{}, nocontrols{}, good{}, after{};
    none.name = "none";
    none.open = [](char *) -> void * {
        note("none open");
        return nullptr;
    };
    none.close = [](void *) { note("none close"); };
    nocontrols.name = "nocontrols";
    nocontrols.open = [](char *) -> void * {
        note("nocontrols open");
        return &fake_handle_a;
    };
    nocontrols.volctl = [](void *, char *) -> ng_attribute * { return nullptr; };
    nocontrols.close = [](void *h) {
        note(h == &fake_handle_a ? "nocontrols close" : "nocontrols close wrong handle");
    };
    good.name = "good";
    good.open = [](char *) -> void * {
        note("good open");
        return &fake_handle_b;
    };
    good.volctl = [](void *h, char *channel) -> ng_attribute * {
        note(std::string("good volctl ") + channel);
        return h == &fake_handle_b ? mixer_attrs : nullptr;
    };
    good.close = [](void *) { note("good close"); };
    // Copied before registration, so no list links are copied along. Opening this driver would log
    // a second "none open", whose absence shows that the search stopped at good.
    after = none;
    after.name = "after";
    for (ng_mix_driver *d : {&none, &nocontrols, &good, &after})
        ASSERT_EQ(ng_mix_driver_register(NG_PLUGIN_MAGIC, plug, d), 0);

    ng_debug = 1;
    char dev[] = "/dev/mixer", chan[] = "pcm";
    capture_stderr();
    EXPECT_EQ(ng_mix_init(dev, chan), mixer_attrs);
    EXPECT_EQ(captured_stderr(),
              "mix-init: trying: none... \n"
              "mix-init: failed: none\n"
              "mix-init: trying: nocontrols... \n"
              "mix-init: failed: nocontrols\n"
              "mix-init: trying: good... \n"
              "mix-init: ok: good\n");
    // There is no "good close" at the end: the mixer stays open, as its attributes are returned
    // for use.
    EXPECT_EQ(calls, (std::vector<std::string>{"none open", "nocontrols open", "nocontrols close",
                                               "good open", "good volctl pcm"}));
}

// ------------------------------------------------------------------
// readers

std::string write_file(const TempDir &dir, const std::string &name, const std::string &bytes)
{
    std::string path = dir.path + "/" + name;
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // a reader lookup opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Its length has to come from mlen, since strlen would stop at the first byte.
char sig_zero[] = "\0\0\0\0";
char sig_riff[] = "RIFF";
char sig_avi[] = "AVI ";

TEST_F(Registry, FindReaderMatchesSignaturesInTheHead)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // first signature window lies outside the head, second one matches
    static ng_reader outside{};
    outside.name = "outside";
    outside.magic[0] = sig_riff;
    // The window covers offsets -4 to -1, entirely before the data, so the reader must be passed
    // over even though the file starts with RIFF.
    outside.moff[0] = -4;
    outside.mlen[0] = 4;
    // no signature at all: never chosen even though later entries would match
    static ng_reader empty{};
    empty.name = "empty";
    empty.magic[1] = sig_riff;
    empty.mlen[1] = 4;
    static ng_reader avi{};
    avi.name = "avi";
    avi.magic[0] = sig_riff;
    avi.moff[0] = 510;
    avi.mlen[0] = 4; // 510 + 4 > 512
    avi.magic[1] = sig_riff;
    avi.moff[1] = 0x7fffffff;
    avi.mlen[1] = 4; // offset + length overflows
    avi.magic[2] = sig_avi;
    // The entry that does match: "AVI " at offset 8. It is reached only if the two impossible
    // windows before it are skipped rather than ending the search for this reader.
    avi.moff[2] = 8;
    avi.mlen[2] = 4;
    static ng_reader zeros{};
    zeros.name = "zeros";
    zeros.magic[0] = sig_zero;
    zeros.moff[0] = 16;
    zeros.mlen[0] = 4;
    for (ng_reader *r : {&outside, &empty, &avi, &zeros})
        ASSERT_EQ(ng_reader_register(NG_PLUGIN_MAGIC, plug, r), 0);

    // Longer than the 512 bytes examined, and filled with x so that the zeros signature at 16 to
    // 19 cannot match.
    std::string head(600, 'x');
    head.replace(0, 4, "RIFF");
    head.replace(8, 4, "AVI ");
    head.replace(508, 4, "RIFF");
    std::string avi_file = write_file(dir, "a.avi", head);
    // Ends two bytes into the "AVI " signature, so avi must not match. The rest of the head has to
    // read as zero rather than as leftovers of the previous file.
    std::string short_file = write_file(dir, "short", "RIFFxxxxAV"); // 10 bytes
    // 64 bytes reach past offset 19, so the zeros reader does not match here either.
    std::string other = write_file(dir, "other", std::string(64, 'y'));

    EXPECT_EQ(ng_find_reader(avi_file.data()), &avi);
    EXPECT_EQ(ng_find_reader(short_file.data()), &zeros); // bytes 16..19 read as zero
    ng_debug = 1;
    capture_stderr();
    EXPECT_EQ(ng_find_reader(other.data()), nullptr);
    EXPECT_EQ(captured_stderr(), other + ": no reader found\n");
}

TEST_F(Registry, FindReaderReportsUnreadableFiles)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string missing = dir.path + "/missing";
    // SetUp left ng_debug at 0, so a file that cannot be opened is reported even without
    // debugging.
    capture_stderr();
    EXPECT_EQ(ng_find_reader(missing.data()), nullptr);
    EXPECT_EQ(captured_stderr(),
              "open " + missing + ": " + strerror(ENOENT) + "\n");
}

} // namespace
