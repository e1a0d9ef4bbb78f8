#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <memory>

namespace corvane::x11 {

// A ZPixmap image that drawables are read into: in a shared-memory segment when the server takes
// one (the segment is marked for removal as soon as both ends have it, so it cannot leak), in
// ordinary memory through XGetImage otherwise.
class ShmImage {
public:
    // None when no image of that format can be made.
    static std::unique_ptr<ShmImage> create(Display* display, Visual* visual, int depth, int width,
                                            int height);
    ~ShmImage();
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    // Reads `width` x `height` of `drawable` at (x, y); false on a protocol error. The error itself
    // goes to the thread's ErrorTrap, if any.
    bool read(Drawable drawable, int x, int y);

    // Valid after a successful read().
    const XImage& image() const { return *image_; }
    XImage& image() { return *image_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool shared() const { return shared_; }

private:
    ShmImage(Display* display, Visual* visual, int width, int height);
    void fillMasks(XImage& image) const;

    Display* display_;
    Visual* visual_;  // images of pixmaps come without colour masks; the window's visual has them
    int width_;
    int height_;
    bool shared_ = false;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
};

}  // namespace corvane::x11
