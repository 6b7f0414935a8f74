// The capture thread of one camera and what it publishes.
#include "feed.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "grab-ng.h"
#include "kqux_def.h"
#include "zwtool-args.h"

namespace zwview {

namespace {

constexpr int WAIT_MS = 250;                      // one wait for a frame; stop is seen within it
constexpr int64_t HISTOGRAM_EVERY_NS = 250000000; // the page asks twice a second
constexpr int64_t FPS_WINDOW_NS = 2000000000;
constexpr int JPEG_QUALITY = 85;

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

}  // namespace

Feed::Feed(int no, KQ_BAYER_LAYOUT layout, bool given) : no_(no), layout_(layout)
{
    camera_ = std::make_unique<zwtool::Camera>(no);
    kq_caps caps = camera_->caps();
    // the camera API takes windows of whole 4 x 2 blocks
    width_ = caps.max_width & ~3;
    // Clearing the low bits rounds down: 1083 lines become 1082, and the line above turns a width
    // of 1283 into 1280.
    height_ = caps.max_height & ~1;
    if (width_ <= 0 || height_ <= 0)
        zwtool::refused("camera " + std::to_string(no) + " does not tell its sensor size");
    name_ = std::string(caps.name, strnlen(caps.name, sizeof(caps.name)));
    view_.method = (KQ_BAYER_CONVERT_TYPE)GetBayerConverterInfo()[2];
    camera_->start(0, 0, width_, height_, NG_VFMT_GRAY8, "gray8");
    // A layout the caller insists on skips the query, and a failed query keeps the caller's
    // layout. A blank answer means the frames have no filter, so the view turns grey; a filter
    // name that is not in the table leaves layout_ as it was.
    char filter[8] = "";
    if (!given && KQMGetColourFilter(camera_->handle(), filter, sizeof(filter)) == 0) {
        if (filter[0] == '\0')
            view_.colour = false;
        else if (const zwtool::LayoutName *l = zwtool::layout_of_filter(filter))
            layout_ = (KQ_BAYER_LAYOUT)l->layout;
    }
}

Feed::~Feed()
{
    // The thread uses the members, and destroying a std::thread that is still joinable ends the
    // program, so it is joined before any member goes.
    stop();
}

void Feed::start(std::function<void()> published)
{
    published_ = std::move(published);
    thread_ = std::thread([this] { run(); });
}

void Feed::stop()
{
    if (!thread_.joinable())
        return;
    // Raised before the capture is stopped, so that run() sees it when its wait fails and leaves
    // without reporting an error. Nothing lowers it again: a feed once stopped cannot be started
    // anew.
    stopping_ = true;
    wake_.notify_all();
    // ends a wait for a frame at once (ECANCELED); the destructor of the
    // camera stops it again and closes it
    KQMStopCapture(camera_->handle());
    thread_.join();
}

void Feed::fail(const std::string &why)
{
    std::unique_lock<std::mutex> lock(mutex_);
    stats_.error = why;
    // a camera that fails at once every time is not asked again at once
    wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_.load(); });
}

void Feed::run()
{
    Renderer renderer(layout_);
    JpegEncoder jpeg;
    while (!stopping_) {
        kq_frame f;
        if (KQMGetFrame(camera_->handle(), WAIT_MS, &f) < 0) {
            int err = errno;
            if (stopping_)
                break;
            if (err != ETIMEDOUT)
                fail(zwtool::last_error());
            continue;
        }
        publish(f, renderer, jpeg);
        // The mutex is free again by now, so the callback may call latest() or stats().
        if (published_)
            published_();
    }
}

void Feed::publish(const kq_frame &f, Renderer &renderer, JpegEncoder &jpeg)
{
    auto frame = std::make_shared<Frame>();
    frame->number = f.sequence + 1;
    frame->timestamp = f.timestamp;
    // The smaller of the two sizes: a frame larger than the window is cut, and a smaller one is
    // not read past its end.
    frame->raw.width = std::min(f.width, width_);
    frame->raw.height = std::min(f.height, height_);
    frame->raw.samples.resize((size_t)frame->raw.width * frame->raw.height);
    // Rows in the ring may be padded: row 2 starts at 2 * bytesperline in the source but at 2 *
    // width in the packed copy.
    for (int y = 0; y < frame->raw.height; y++)
        memcpy(frame->raw.samples.data() + (size_t)y * frame->raw.width,
               f.data + (size_t)y * f.bytesperline, (size_t)frame->raw.width);
    // The samples are copied by now, so the buffer goes back before the slow rendering and
    // encoding. f.data must not be read after this line.
    KQMReleaseFrame(camera_->handle(), const_cast<kq_frame *>(&f));

    // One copy of the settings serves the whole frame, so a set_view() in between cannot make the
    // picture and the histogram disagree.
    frame->view = view();
    std::string why;
    if (viewers_ > 0) {
        Picture pic;
        renderer.render(frame->raw, frame->view, &pic);
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        if (jpeg.encode(pic, JPEG_QUALITY, bytes.get(), &why))
            frame->jpeg = bytes;
    }
    int64_t now = now_ns();
    bool fresh_histogram = now - histogram_at_ >= HISTOGRAM_EVERY_NS;
    Histogram h;
    if (fresh_histogram)
        h = zwview::histogram(frame->raw, layout_, frame->view.colour);

    // The slow work is done above, so the lock covers little more than the swap. A reader still
    // holding the previous frame keeps it alive through its shared_ptr.
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = frame;
    stats_.delivered = frame->number;
    stats_.error = why.empty() ? "" : "JPEG: " + why;
    if (fresh_histogram) {
        histogram_ = std::move(h);
        histogram_at_ = now;
    }
    times_.push_back(f.timestamp);
    while (times_.size() > 2 && times_.back() - times_.front() > FPS_WINDOW_NS)
        times_.erase(times_.begin());
}

bool Feed::apply(const kq_control &c, int value, std::string *why)
{
    if (KQSetControl(camera_->handle(), c.name, value) < 0) {
        *why = "camera " + std::to_string(no_) + " refused " + c.name + "=" +
               zwtool::value_text(c, value) + " (" + zwtool::last_error() + ")";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    settings_[c.name] = value;
    return true;
}

bool Feed::trigger(std::string *why)
{
    if (KQSoftTriggerSnap(camera_->handle()) < 0) {
        *why = "camera " + std::to_string(no_) + " refused the software trigger (" +
               zwtool::last_error() + ")";
        return false;
    }
    return true;
}

bool Feed::setting(const kq_control &c, int *out) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = settings_.find(c.name);
    if (it == settings_.end())
        return false;
    *out = it->second;
    return true;
}

ViewSettings Feed::view() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return view_;
}

void Feed::set_view(const ViewSettings &v)
{
    std::lock_guard<std::mutex> lock(mutex_);
    view_ = v;
}

std::shared_ptr<const Frame> Feed::latest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

FeedStats Feed::stats() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    FeedStats s = stats_;
    // frames of the last two seconds; none for that long is a rate of 0
    int64_t now = now_ns();
    size_t first = 0;
    // publish() trims the list only when a frame arrives, so stamps that have aged since then are
    // skipped here.
    while (first < times_.size() && now - times_[first] > FPS_WINDOW_NS)
        first++;
    size_t n = times_.size() - first;
    // n stamps span n - 1 intervals: 61 stamps over 2 s give 60 / 2 = 30 frames a second. Equal
    // stamps would divide by zero, so they leave the rate at 0.
    if (n >= 2 && times_.back() > times_[first])
        s.fps = (double)(n - 1) * 1e9 / (double)(times_.back() - times_[first]);
    return s;
}

Histogram Feed::histogram() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return histogram_;
}

}  // namespace zwview
