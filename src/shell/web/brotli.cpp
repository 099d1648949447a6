/*
 * Decodes a whole Brotli stream held in memory by running the decoder repeatedly over one fixed
 * buffer and appending each piece to the result. Success requires that the stream ends exactly
 * where the input does.
 */
#include "shell/web/brotli.hpp"

#include <brotli/decode.h>

#include <memory>

namespace qm::shell {

std::expected<std::string, std::string> brotli_decompress(
    std::span<const std::uint8_t> compressed) {
    // The deleter frees the decoder on every return path below.
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::unexpected("cannot create a Brotli decoder");
    }
    std::string out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    std::uint8_t buffer[65536];
    while (true) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        // The decoder advances the input pointer and count itself, so the next pass resumes where
        // this one stopped; only the output side is reset.
        const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        // Appended before the result is examined, since the final pass can carry output too. With
        // 65,000 bytes of the buffer left, 536 are added.
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) {
                    return std::unexpected("trailing bytes after the Brotli stream");
                }
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // All the input was offered from the start, so a request for more means that the
                // stream is cut short; empty input ends here too.
                return std::unexpected("truncated Brotli stream");
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::unexpected(
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        }
    }
}

}  // namespace qm::shell
