// Output files: temporary name in the target folder, renamed when complete.
#include "zwtool-out.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zwtool {

// Writes files so that the asked name appears only when the content is complete. OutFile::open
// makes a temporary file beside the target, the caller writes to stream(), and commit closes and
// renames it. Every other way out ends in discard, which removes the temporary file. write_image
// and write_bytes rely on this: they simply return on an error and let the destructor clean up.
// File types are picked from the lower-case extension.
OutFile::~OutFile()
{
    discard();
}

void OutFile::discard()
{
    if (file_ != nullptr) {
        fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

bool OutFile::open(const std::string &path)
{
    // Reusing the object drops an uncommitted earlier file first.
    discard();
    path_ = path;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path such as "out/" has a folder but no name to rename to.
    if (base.empty()) {
        error_ = "no file name";
        return false;
    }
    // "out/a.png" becomes "out/.a.png." plus six characters chosen by mkstemp. Staying in the same
    // folder keeps the later rename within one file system, where it can replace the target in one
    // step.
    std::string temp = dir + "." + base + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error_ = strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode a new file gets
    mode_t mask = umask(0);
    // umask can only be read by setting it, so the old value goes straight back. With a mask of
    // 022 the file gets mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        error_ = strerror(errno);
        // fdopen failed, so the descriptor is still ours to close; temp_ is not set yet, so
        // discard would not remove the file.
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    temp_ = temp;
    return true;
}

bool OutFile::commit()
{
    if (file_ == nullptr)
        return false;
    // ferror catches a write that failed earlier and went unnoticed by the caller.
    bool written = !ferror(file_) && fflush(file_) == 0;
    int err = errno;
    // Closing can fail as well. Its errno is taken only if nothing went wrong before, so the first
    // cause is the one told.
    if (fclose(file_) != 0 && written) {
        written = false;
        err = errno;
    }
    // The stream is gone even when fclose fails; clearing the pointer keeps discard from closing
    // it again.
    file_ = nullptr;
    if (written && rename(temp_.c_str(), path_.c_str()) == 0) {
        // The temporary name no longer exists, and an empty temp_ tells discard there is nothing
        // to remove.
        temp_.clear();
        return true;
    }
    if (written)
        err = errno;
    error_ = strerror(err != 0 ? err : EIO);
    discard();
    return false;
}

std::string extension_of(const std::string &path)
{
    size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a folder, as in "run.1/frame", which has
    // no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return "";
    std::string ext = path.substr(dot);
    for (char &c : ext)
        c = (char)tolower((unsigned char)c);
    return ext;
}

FileType file_type_of(const std::string &path)
{
    static const struct {
        const char *ext;
        FileType type;
    } table[] = {
        {".pgm", FileType::pgm}, {".ppm", FileType::ppm}, {".pnm", FileType::ppm},
        {".png", FileType::png}, {".raw", FileType::raw},
    };
    std::string ext = extension_of(path);
    for (const auto &t : table)
        if (ext == t.ext)
            return t.type;
    return FileType::unknown;
}

namespace {

bool write_netpbm(FILE *f, const Image &img)
{
    fprintf(f, "P%c\n%u %u 255\n", img.channels == 1 ? '5' : '6', (unsigned)img.width,
            (unsigned)img.height);
    size_t row = (size_t)img.width * (size_t)img.channels;
    // Rows go out one by one because stride may be larger than the row, and the padding must not
    // reach the file.
    for (int y = 0; y < img.height; y++)
        if (fwrite(img.data + (size_t)y * img.stride, 1, row, f) != row)
            return false;
    return true;
}

}  // namespace

std::string write_image(const std::string &path, FileType type, const Image &img)
{
    bool grey = img.channels == 1;
    // Checked before the file is opened, so a wrong pairing, such as a grey picture for ".ppm",
    // touches nothing on disk.
    if ((type == FileType::pgm && !grey) || (type == FileType::ppm && grey) ||
        (type != FileType::pgm && type != FileType::ppm && type != FileType::png) ||
        (img.channels != 1 && img.channels != 3))
        return "this picture cannot be written as that file type";
    OutFile out;
    if (!out.open(path))
        return out.error();
    std::string error;
    bool ok = type == FileType::png ? write_png(out.stream(), img, &error)
                                    : write_netpbm(out.stream(), img);
    // write_png fills in its reason; write_netpbm leaves it empty, and errno is used instead, or
    // EIO when that is 0.
    if (!ok)
        return error.empty() ? strerror(errno != 0 ? errno : EIO) : error;
    if (!out.commit())
        return out.error();
    return "";
}

std::string write_bytes(const std::string &path, const void *data, size_t size)
{
    OutFile out;
    if (!out.open(path))
        return out.error();
    if (fwrite(data, 1, size, out.stream()) != size)
        return strerror(errno != 0 ? errno : EIO);
    if (!out.commit())
        return out.error();
    return "";
}

}  // namespace zwtool
