// km7mkfw: writes a sample firmware file for the simulator's bootloader: the
// eight header bytes (board version 1.02, firmware MODEL.REVISION, build
// 152) and SIZE bytes in all, the rest a fixed pseudo-random pattern.
//
//   km7mkfw --model N --revision N --size BYTES FILE

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Builds a sample firmware file and writes it out. It reads --model and --revision (0..255),
// --size (8 bytes to 4 MiB) and one output path; a bad value exits with status 2. It fills SIZE
// bytes from a xorshift generator seeded from the model and revision, then puts the eight-byte
// header over the start. Usage errors return 2 and file errors return 1.
int main(int argc, char** argv)
{
    long model = 3, revision = 5, size = 65536;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the option's argument and moves i past it. A missing argument leaves end null, so
        // it is rejected. Base 0 also accepts 0x hex.
        auto number = [&](long& v, long low, long high) {
            char* end = nullptr;
            v = i + 1 < argc ? std::strtol(argv[++i], &end, 0) : -1;
            if (!end || *end || v < low || v > high) {
                std::fprintf(stderr, "km7mkfw: bad value for %s\n", a.c_str());
                std::exit(2);
            }
        };
        if (a == "--model")
            number(model, 0, 255);
        else if (a == "--revision")
            number(revision, 0, 255);
        else if (a == "--size")
            number(size, 8, 4 * 1024 * 1024);
        else if (out.empty() && !a.empty() && a[0] != '-')
            out = a;
        else {
            std::fprintf(stderr, "usage: km7mkfw --model N --revision N --size BYTES FILE\n");
            return 2;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: km7mkfw --model N --revision N --size BYTES FILE\n");
        return 2;
    }
    std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
    // The XOR changes only the low 16 bits, so the seed is never zero; a zero seed would make
    // every byte zero. The same model and revision always give the same bytes.
    std::uint32_t x = 0x4B374C31u ^ static_cast<std::uint32_t>(model << 8 | revision);
    for (auto& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    const std::uint8_t header[8] = {0x4B, 0x37, 0x01, 0x02, static_cast<std::uint8_t>(model),
                                    static_cast<std::uint8_t>(revision), 0x01, 0x52};
    // The size floor of 8 makes sure the header always fits.
    std::copy(header, header + 8, image.begin());
    std::FILE* f = std::fopen(out.c_str(), "wb");
    // fclose is checked because a buffered write can fail only when the file is closed.
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::perror(("km7mkfw: " + out).c_str());
        return 1;
    }
    return 0;
}
