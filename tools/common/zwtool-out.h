// Output files of the command-line tools. Every file is written under a
// temporary name in its target folder and renamed into place only once it is
// complete, so a failure never leaves a partial file under the asked name.
#ifndef ZWTOOL_OUT_H
#define ZWTOOL_OUT_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace zwtool {

// A file being written. open() creates the temporary file; commit() closes it
// and renames it to the final name. Destroyed without a commit, it removes
// the temporary file.
class OutFile {
public:
    OutFile() = default;
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;
    ~OutFile();

    bool open(const std::string &path);
    FILE *stream() const { return file_; }
    bool commit();
    // why open() or commit() failed, e.g. "Permission denied"
    const std::string &error() const { return error_; }

private:
    void discard();

    std::string path_, temp_, error_;
    FILE *file_ = nullptr;
};

// File types the tools write, chosen by the name's extension.
enum class FileType { unknown, pgm, ppm, png, raw };

// The name's extension in lower case with its dot (".png"), "" when none.
std::string extension_of(const std::string &path);

FileType file_type_of(const std::string &path);

// A picture in memory: 1 channel (grey) or 3 (red, green, blue), rows of
// width x channels bytes, `stride` bytes apart.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 1;
    const unsigned char *data = nullptr;
    size_t stride = 0;
};

// Writes `img` to `path` as a binary greymap (P5, 1 channel), a binary pixmap
// (P6, 3 channels) or a PNG. "" on success, else what went wrong.
std::string write_image(const std::string &path, FileType type, const Image &img);

// Writes `img` (1 or 3 channels) as PNG to an open stream. False with the
// reason in *error.
bool write_png(FILE *f, const Image &img, std::string *error);

// Writes `size` bytes as they are. "" on success, else what went wrong.
std::string write_bytes(const std::string &path, const void *data, size_t size);

}  // namespace zwtool

#endif
