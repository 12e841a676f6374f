// Build tool: compresses one file into one Brotli stream (quality 11, 4 MiB
// window) for the interface files compiled into the program.
//   qm_brotli_pack <input> <output>
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Exits with 2 for a wrong argument count and 1 for a failed read, compression, write or rename,
// so a build step can stop on any non-zero code.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <input> <output>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  // The bound is 0 when it would overflow; the encoder then fails if this guess proves too small.
  if (out_size == 0) out_size = data.size() + 1024;
  std::vector<unsigned char> out(out_size);
  // 22 is the window's base-two logarithm: 2^22 bytes is 4 MiB. out_size goes in as the buffer's
  // capacity and comes back as the stream's length.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), &out_size, out.data())) {
    std::fprintf(stderr, "cannot compress %s\n", argv[1]);
    return 1;
  }
  // The inner block closes the stream, flushing its buffer, before the rename puts the file in
  // place.
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out_size));
    if (!o) {
      std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
