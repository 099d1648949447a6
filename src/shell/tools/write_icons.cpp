// Build tool: writes the program's icon as PNG files of the given sizes,
// <folder>/<size>x<size>.png. Usage: qm_write_icons <folder> <size>…

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "image/image_codec.hpp"
#include "shell/app_icon.hpp"

// Handles one size at a time, from parsing to the written file, so a bad size later in the list
// ends the run with the earlier icons already on disk. Exit code 2 means wrong arguments, 1 an
// icon that could not be encoded or written.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <size>...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (int i = 2; i < argc; ++i) {
        const std::string_view text = argv[i];
        std::uint32_t size = 0;
        // Accepts 1 to 1024. Parsing into an unsigned type also refuses a minus sign, so "-16"
        // fails here.
        if (std::from_chars(text.data(), text.data() + text.size(), size).ec != std::errc() ||
            size == 0 || size > 1024) {
            std::fprintf(stderr, "bad size %s\n", argv[i]);
            return 2;
        }
        const auto png = qm::encode_png(qm::RgbaImage{size, size, qm::shell::draw_app_icon(size)});
        if (!png) {
            std::fprintf(stderr, "cannot encode the %ux%u icon\n", size, size);
            return 1;
        }
        std::ofstream out(folder / (std::string(text) + "x" + std::string(text) + ".png"),
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png->data()),
                  static_cast<std::streamsize>(png->size()));
        // A failed open leaves the stream failed too, so this one test covers both opening and
        // writing.
        if (!out) {
            return 1;
        }
    }
    return 0;
}
