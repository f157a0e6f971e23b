// config.ini from anywhere (a shared or hand-edited file): the input is written as the
// file and loaded, saved and loaded again. Loading must survive anything, and what is
// saved must read back as itself: the second save's text equals the first's.
#include "base/config.h"
#include "base/settings.h"
#include "base/setting_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string load_and_render() {
    config_defaults(&settings);
    config_reload();
    char* text = config_render();
    std::string out = text;
    free(text);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        char tmpl[] = "/tmp/tolvane_config_fuzz_XXXXXX";
        if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
            abort();
        return true;
    }();
    (void)ready;
    FILE* f = fopen("config.ini", "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);

    const std::string first = load_and_render();
    config_save();
    const std::string second = load_and_render();
    if (first != second) {
        fprintf(stderr, "config.ini did not read back as saved:\n--- first\n%s\n--- second\n%s\n", first.c_str(),
                second.c_str());
        abort();
    }
    return 0;
}
