// One camera's feed: the camera opened once and captured on a thread of its
// own, whatever the number of viewers. Each frame is copied out of the ring,
// rendered and encoded (only while somebody watches) and published; every
// viewer reads the newest published frame, so none of them can hold the
// camera back.
#ifndef ZWVIEW_FEED_H
#define ZWVIEW_FEED_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "picture.h"
#include "zwtool-camera.h"
#include "zwtool-controls.h"

namespace zwview {

// A published frame; never changed once published.
struct Frame {
    uint64_t number = 0;     // frames delivered since the capture started, from 1
    int64_t timestamp = 0;   // ns, CLOCK_MONOTONIC
    RawFrame raw;
    ViewSettings view;       // what the JPEG shows
    std::shared_ptr<const std::vector<uint8_t>> jpeg;  // null while nobody watches
};

struct FeedStats {
    uint64_t delivered = 0;  // frames the camera API handed over
    double fps = 0;          // over the last two seconds
    std::string error;       // the camera's last failure while capturing, "" once frames come
};

class Feed {
public:
    // Opens camera `no` and starts capturing its whole sensor; throws
    // zwtool::Failure saying what to do when it cannot. The colour filter
    // is `layout` when `given`, else the one the camera reports, else
    // `layout`; a camera whose frames have none is shown grey.
    Feed(int no, KQ_BAYER_LAYOUT layout, bool given);
    ~Feed();
    Feed(const Feed &) = delete;
    Feed &operator=(const Feed &) = delete;

    // Starts the capture thread; `published` runs on it after each frame.
    void start(std::function<void()> published);
    void stop();

    int no() const { return no_; }
    const std::string &name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }
    KQ_BAYER_LAYOUT layout() const { return layout_; }

    // Sends a value the catalogue took; on success it is what the feed
    // reports for the control from then on (the camera API reads no control
    // back).
    bool apply(const kq_control &c, int value, std::string *why);
    bool trigger(std::string *why);
    // the value last accepted, false when none was sent since start
    bool setting(const kq_control &c, int *out) const;

    ViewSettings view() const;
    void set_view(const ViewSettings &v);

    std::shared_ptr<const Frame> latest() const;
    FeedStats stats() const;
    Histogram histogram() const;

    // JPEG frames are encoded only while viewers are counted here
    void add_viewer(int delta) { viewers_ += delta; }

private:
    void run();
    void publish(const kq_frame &f, Renderer &renderer, JpegEncoder &jpeg);
    void fail(const std::string &why);

    int no_;
    KQ_BAYER_LAYOUT layout_;
    std::string name_;
    int width_ = 0, height_ = 0;
    std::unique_ptr<zwtool::Camera> camera_;

    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> viewers_{0};
    std::function<void()> published_;

    mutable std::mutex mutex_;  // everything below
    std::condition_variable wake_;
    std::map<std::string, int> settings_;
    ViewSettings view_;
    std::shared_ptr<const Frame> latest_;
    Histogram histogram_;
    int64_t histogram_at_ = 0;
    std::vector<int64_t> times_;  // time stamps of the last frames, oldest first
    FeedStats stats_;
};

}  // namespace zwview

#endif
