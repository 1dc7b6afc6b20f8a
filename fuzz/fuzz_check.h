#pragma once
// The property check of the fuzz targets: a failed check prints what failed and aborts, so that
// libFuzzer (and the corpus replay) report the input.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

#include <string>
#include <unistd.h>
#include <vector>

// The target's own folder under $TMPDIR (else /tmp), made on the first call; the named files in
// it and the folder itself are removed when the program ends.
inline const std::string& FuzzFolder(const std::vector<std::string>& files)
{
    struct Folder {
        std::string path;
        std::vector<std::string> files;
        ~Folder()
        {
            for (const std::string& file : files)
                unlink((path + "/" + file).c_str());
            rmdir(path.c_str());
        }
    };
    static const Folder folder = [&] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/relvane-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        return Folder{pattern, files};
    }();
    return folder.path;
}
