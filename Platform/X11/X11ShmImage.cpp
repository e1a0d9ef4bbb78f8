#include "Platform/X11/X11ShmImage.h"

#include "Platform/X11/X11ErrorTrap.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace corvane::x11 {

ShmImage::ShmImage(Display* display, Visual* visual, int width, int height)
    : display_(display), visual_(visual), width_(width), height_(height)
{
}

std::unique_ptr<ShmImage> ShmImage::create(Display* display, Visual* visual, int depth, int width, int height)
{
    if (width <= 0 || height <= 0) return nullptr;
    std::unique_ptr<ShmImage> result(new ShmImage(display, visual, width, height));
    if (!XShmQueryExtension(display)) return result;
    XImage* image =
        XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &result->segment_,
                        static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image == nullptr) return result;
    const std::size_t bytes =
        static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
    result->segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (result->segment_.shmid < 0) {
        XDestroyImage(image);
        return result;
    }
    void* address = shmat(result->segment_.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(result->segment_.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        return result;
    }
    result->segment_.shmaddr = image->data = static_cast<char*>(address);
    result->segment_.readOnly = False;
    bool attached = false;
    {
        ErrorTrap trap(display);
        attached = XShmAttach(display, &result->segment_) && trap.sync() == 0;
    }
    // Once the server holds it the segment lives only as long as its users.
    shmctl(result->segment_.shmid, IPC_RMID, nullptr);
    if (!attached) {  // a server on another host, or one that may not see our segments
        shmdt(result->segment_.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        result->segment_ = {};
        return result;
    }
    result->image_ = image;
    result->shared_ = true;
    return result;
}

ShmImage::~ShmImage()
{
    if (shared_) {
        {
            ErrorTrap trap(display_);
            XShmDetach(display_, &segment_);
        }
        // The shared image's destroy hook frees only the structure; the segment goes with shmdt.
        XDestroyImage(image_);
        shmdt(segment_.shmaddr);
    } else if (image_ != nullptr) {
        XDestroyImage(image_);
    }
}

void ShmImage::fillMasks(XImage& image) const
{
    if (image.red_mask != 0 || image.green_mask != 0 || image.blue_mask != 0 || visual_ == nullptr) return;
    image.red_mask = visual_->red_mask;
    image.green_mask = visual_->green_mask;
    image.blue_mask = visual_->blue_mask;
}

bool ShmImage::read(Drawable drawable, int x, int y)
{
    // Both requests wait for their reply, which tells of an error; no trap (two more round trips).
    if (shared_) {
        if (!XShmGetImage(display_, drawable, image_, x, y, AllPlanes)) return false;
        fillMasks(*image_);  // each read sets the masks from the drawable's visual, none for a pixmap
        return true;
    }
    XImage* fresh = XGetImage(display_, drawable, x, y, static_cast<unsigned>(width_),
                              static_cast<unsigned>(height_), AllPlanes, ZPixmap);
    if (fresh == nullptr) return false;
    fillMasks(*fresh);
    if (image_ != nullptr) XDestroyImage(image_);
    image_ = fresh;
    return true;
}

}  // namespace corvane::x11
