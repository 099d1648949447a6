#include "store/image_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "image/image_codec.hpp"
#include "image/image_resize.hpp"
#include "util/uuid.hpp"

namespace qm {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t write_buffer_size = 8192;

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Collects the encoder's output in an 8 KiB buffer and writes it out whenever the buffer fills.
class BufferedFile {
  public:
    explicit BufferedFile(int fd) : fd_(fd) {}

    bool append(std::span<const std::uint8_t> chunk) {
        while (!chunk.empty()) {
            const std::size_t room = buffer_.size() - used_;
            const std::size_t take = std::min(room, chunk.size());
            std::copy_n(chunk.begin(), take, buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
            used_ += take;
            chunk = chunk.subspan(take);
            if (used_ == buffer_.size() && !flush()) {
                return false;
            }
        }
        return true;
    }

    bool flush() {
        const bool ok = write_all(fd_, buffer_.data(), used_);
        used_ = 0;
        return ok;
    }

  private:
    int fd_;
    std::array<std::uint8_t, write_buffer_size> buffer_{};
    std::size_t used_ = 0;
};

// Encodes into a new file at `path`; false on any failure (the caller removes the file).
bool write_png_file(const fs::path& path, const ImageView& image) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    BufferedFile file(fd);
    bool ok = encode_png_to(
        image, [&file](std::span<const std::uint8_t> chunk) { return file.append(chunk); });
    ok = ok && file.flush();
    // The data reaches the disk before the rename publishes the name, so a final name never
    // stands for a partial file, not even after a power failure.
    ok = ok && ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Gives the complete temporary file its final name without ever replacing a file: one that
// appeared under that name meanwhile is kept as it is (and the temporary file removed). Only a
// dangling link under the name, which stands for no file, is replaced.
bool publish(const fs::path& temporary, const fs::path& final_path) {
    int renamed =
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: a hard link never replaces either.
        renamed = ::link(temporary.c_str(), final_path.c_str());
        if (renamed == 0) {
            ::unlink(temporary.c_str());
            return true;
        }
    }
    if (renamed == 0) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    struct stat info {};
    if (::stat(final_path.c_str(), &info) == 0) {
        ::unlink(temporary.c_str());
        return true;
    }
    return ::rename(temporary.c_str(), final_path.c_str()) == 0;
}

}  // namespace

std::expected<void, AppError> write_file_once(const ImageStore& store, const ImageView& image,
                                              const fs::path& final_path) {
    if (auto checked = check_managed_path(store, final_path); !checked) {
        return checked;
    }
    struct stat info {};
    if (::stat(final_path.c_str(), &info) == 0) {
        return {};
    }
    const fs::path temporary = store.root() / (uuid::new_v4() + ".tmp");
    if (!write_png_file(temporary, image)) {
        ::unlink(temporary.c_str());
        return std::unexpected(image_storage_error());
    }
    if (!publish(temporary, final_path)) {
        ::unlink(temporary.c_str());
        return std::unexpected(image_storage_error());
    }
    return {};
}

std::expected<StoredImage, AppError> ImageStore::store(std::span<const std::uint8_t> bytes) const {
    auto decoded = decode_with_limits(bytes);
    if (!decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    // A picture that is already 8-bit RGBA is its own RGBA form.
    const bool is_rgba = decoded->channels == 4 && decoded->bits == 8;
    RgbaImage converted;
    if (!is_rgba) {
        converted = to_rgba(*decoded);
    }
    const ImageView full = is_rgba ? view_of(*decoded) : view_of(converted);
    StoredImage stored;
    stored.hash = image_fingerprint(full.width, full.height, full.samples);
    stored.width = full.width;
    stored.height = full.height;
    const fs::path image_path = root_ / (stored.hash + ".png");
    const fs::path thumbnail_path = root_ / (stored.hash + "-thumb.png");

    if (auto written = write_file_once(*this, full, image_path); !written) {
        return std::unexpected(std::move(written.error()));
    }
    // The resize is skipped when the thumbnail is there already.
    struct stat info {};
    if (::stat(thumbnail_path.c_str(), &info) != 0) {
        const ThumbnailSize size = thumbnail_size(decoded->width, decoded->height);
        const DecodedImage thumbnail = resize_area(*decoded, size.width, size.height);
        if (auto written = write_file_once(*this, view_of(thumbnail), thumbnail_path); !written) {
            return std::unexpected(std::move(written.error()));
        }
    } else if (auto checked = check_managed_path(*this, thumbnail_path); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    stored.image_path = path_text(image_path);
    stored.thumbnail_path = path_text(thumbnail_path);
    return stored;
}

std::expected<RgbaImage, AppError> ImageStore::read(std::string_view path_text_value) const {
    const fs::path path{std::string(path_text_value)};
    if (auto checked = check_managed_path(*this, path); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) > max_encoded_image_bytes) {
        return std::unexpected(image_storage_error());
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(image_storage_error());
    }
    // Read at most one byte past the limit, so a file that grew since the size test is caught.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    bool ok = true;
    while (ok) {
        if (filled == bytes.size()) {
            if (bytes.size() > max_encoded_image_bytes) {
                ok = false;
                break;
            }
            bytes.resize(std::min(bytes.size() * 2, max_encoded_image_bytes + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            ok = errno == EINTR;
            continue;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (!ok || filled > max_encoded_image_bytes) {
        return std::unexpected(image_storage_error());
    }
    bytes.resize(filled);
    auto decoded = decode_with_limits(bytes);
    if (!decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    if (decoded->channels == 4 && decoded->bits == 8) {
        return RgbaImage{decoded->width, decoded->height, std::move(decoded->samples)};
    }
    return to_rgba(*decoded);
}

std::expected<StoredImage, AppError> store_image_job(std::shared_ptr<ImageStore> store,
                                                     std::vector<std::uint8_t> bytes) {
    auto result = store->store(bytes);
    bytes = {};
    store.reset();
    return result;
}

std::expected<RgbaImage, AppError> read_image_job(std::shared_ptr<ImageStore> store,
                                                  std::string path) {
    auto result = store->read(path);
    path = {};
    store.reset();
    return result;
}

}  // namespace qm
