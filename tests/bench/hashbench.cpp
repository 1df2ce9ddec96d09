// Prints the MD5 or the content hash of a file, for scripts/bench-hash.
#include <cstdio>
#include <cstring>
#include "frame/common/digest.h"

int main(int argc, char* argv[]) {
    if (argc != 3 || (strcmp(argv[1], "md5") != 0 && strcmp(argv[1], "qetag") != 0)) {
        fprintf(stderr, "usage: uto_hashbench md5|qetag FILE\n");
        return 2;
    }
    const std::string result =
        strcmp(argv[1], "md5") == 0 ? uto::md5_file(argv[2]) : uto::content_hash(argv[2]);
    printf("%s\n", result.c_str());
    return result.empty() ? 1 : 0;
}
