// Sets or reads a text entry (a tEXt chunk) of a PNG file. The sampling
// picture carries in one the checksums of the figures and the script it
// was drawn from, so that ./test.sh can tell whether the committed picture
// is drawn from the committed figures, whichever gnuplot drew it.
//
//   png_text set FILE KEY VALUE   replaces FILE by a copy with KEY = VALUE
//   png_text get FILE KEY         prints VALUE; fails if KEY is not there
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

const std::string signature = "\x89PNG\r\n\x1a\n";

struct chunk {
    std::string type;
    std::string data;
};

uint32_t get32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

void put32(std::string &s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>(v >> shift & 0xff);
}

uint32_t crc(const std::string &type, const std::string &data)
{
    uLong c = crc32(0, reinterpret_cast<const Bytef *>(type.data()), type.size());
    return crc32(c, reinterpret_cast<const Bytef *>(data.data()), data.size());
}

// The chunks of the PNG in `path`, each checked against its CRC.
bool read(const char *path, std::vector<chunk> &chunks)
{
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "png_text: cannot read %s\n", path);
        return false;
    }
    if (s.compare(0, signature.size(), signature) != 0) {
        std::fprintf(stderr, "png_text: %s is not a PNG file\n", path);
        return false;
    }
    size_t at = signature.size();
    while (at + 12 <= s.size()) {
        uint32_t len = get32(s, at);
        if (len > s.size() - at - 12)
            break;
        chunk c{s.substr(at + 4, 4), s.substr(at + 8, len)};
        if (get32(s, at + 8 + len) != crc(c.type, c.data)) {
            std::fprintf(stderr, "png_text: %s: the %s chunk has a wrong CRC\n", path,
                         c.type.c_str());
            return false;
        }
        at += 12 + len;
        chunks.push_back(c);
        if (c.type == "IEND")
            break;
    }
    if (at != s.size() || chunks.empty() || chunks.back().type != "IEND") {
        std::fprintf(stderr, "png_text: %s is cut short or has bytes after its end\n", path);
        return false;
    }
    return true;
}

bool write(const char *path, const std::vector<chunk> &chunks)
{
    std::string s = signature;
    for (const chunk &c : chunks) {
        put32(s, c.data.size());
        s += c.type;
        s += c.data;
        put32(s, crc(c.type, c.data));
    }
    std::string tmp = std::string(path) + ".tmp";
    std::ofstream out(tmp, std::ios::binary);
    out.write(s.data(), s.size());
    out.close();
    if (!out || std::rename(tmp.c_str(), path) != 0) {
        std::fprintf(stderr, "png_text: cannot write %s\n", path);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// A tEXt chunk holds the key, a zero byte and the value.
bool is_entry(const chunk &c, const std::string &key)
{
    return c.type == "tEXt" && c.data.size() > key.size() &&
           c.data.compare(0, key.size(), key) == 0 && c.data[key.size()] == '\0';
}

} // namespace

int main(int argc, char **argv)
{
    bool set = argc == 5 && std::strcmp(argv[1], "set") == 0;
    bool get = argc == 4 && std::strcmp(argv[1], "get") == 0;
    if (!set && !get) {
        std::fprintf(stderr, "usage: png_text set FILE KEY VALUE | png_text get FILE KEY\n");
        return 2;
    }
    const std::string key = argv[3];
    if (key.empty() || key.size() > 79 || key.find('\0') != std::string::npos) {
        std::fprintf(stderr, "png_text: a key has 1 to 79 characters\n");
        return 2;
    }
    std::vector<chunk> chunks;
    if (!read(argv[2], chunks))
        return 1;
    if (get) {
        for (const chunk &c : chunks) {
            if (is_entry(c, key)) {
                std::printf("%s\n", c.data.c_str() + key.size() + 1);
                return 0;
            }
        }
        std::fprintf(stderr, "png_text: %s has no entry %s\n", argv[2], key.c_str());
        return 1;
    }
    std::vector<chunk> kept;
    for (const chunk &c : chunks) {
        if (c.type == "IEND")
            kept.push_back({"tEXt", key + '\0' + argv[4]});
        if (!is_entry(c, key))
            kept.push_back(c);
    }
    return write(argv[2], kept) ? 0 : 1;
}
