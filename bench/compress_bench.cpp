// Which Deflate compressor the builder should use for `make FOLDER`: every
// regular file under a folder is compressed on its own (as a ZIP entry is) by
// zlib at level 9 (what Info-ZIP's -9 uses), by libdeflate at several levels
// and by zopfli at several iteration counts. Prints, per compressor, the sum
// of the entries' sizes (each the smaller of Deflate and stored, as the
// builder chooses), the ratio to zlib -9 and the processor time taken (not
// the wall-clock time, which other work on a shared machine would swell).
//
// Usage: compress_bench FOLDER [--zopfli-iterations N,N,...]
#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Compressor = std::function<size_t(const Bytes&)>;

size_t Zlib9(const Bytes& in) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = unsigned(in.size());
    z.next_out = out.data();
    z.avail_out = unsigned(out.size());
    deflate(&z, Z_FINISH);
    size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

Compressor Libdeflate(int level) {
    return [level](const Bytes& in) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
        size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
        libdeflate_free_compressor(c);
        return n;
    };
}

Compressor Zopfli(int iterations) {
    return [iterations](const Bytes& in) {
        ZopfliOptions o;
        ZopfliInitOptions(&o);
        o.numiterations = iterations;
        unsigned char* out = nullptr;
        size_t n = 0;
        ZopfliCompress(&o, ZOPFLI_FORMAT_DEFLATE, in.data(), in.size(), &out, &n);
        free(out);
        return n;
    };
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: compress_bench FOLDER [--zopfli-iterations N,N,...]\n");
        return 2;
    }
    std::vector<int> iterations = {1, 5, 15};
    if (argc == 4 && strcmp(argv[2], "--zopfli-iterations") == 0) {
        iterations.clear();
        for (char* p = argv[3]; *p;) {
            iterations.push_back(int(strtol(p, &p, 10)));
            if (*p == ',') p++;
        }
    }
    std::vector<Bytes> files;
    size_t total = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(argv[1])) {
        if (!e.is_regular_file() || e.is_symlink()) continue;
        std::ifstream f(e.path(), std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        total += files.back().size();
    }
    printf("%zu files, %zu bytes\n", files.size(), total);

    std::vector<std::pair<std::string, Compressor>> rows = {{"zlib -9", Zlib9}};
    for (int level : {9, 10, 11, 12}) rows.push_back({"libdeflate " + std::to_string(level), Libdeflate(level)});
    for (int n : iterations) rows.push_back({"zopfli " + std::to_string(n) + " it.", Zopfli(n)});

    size_t reference = 0;
    printf("%-18s %12s %8s %9s\n", "compressor", "bytes", "vs zlib", "cpu s");
    for (const auto& [name, compress] : rows) {
        std::clock_t start = std::clock();
        size_t sum = 0;
        for (const Bytes& f : files) sum += std::min(compress(f), f.size());
        double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
        if (!reference) reference = sum;
        printf("%-18s %12zu %8.4f %9.2f\n", name.c_str(), sum, double(sum) / double(reference), seconds);
        fflush(stdout);
    }
    return 0;
}
