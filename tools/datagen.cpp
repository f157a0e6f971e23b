// datagen: writes every data file the program reads into a runnable directory.
//
//   datagen <run dir> <flag dir> <flag licence> <title font> <fixedsys font> <fixedsys licence>
//           <terminal font> <terminal licence> <icon dir> <icon size>...
//
// Models (kv6/), images (png/, png/ui/) and sounds (wav/) are generated; the flag atlas is
// composed from the flag set in <flag dir>; the two fonts are copied with their licences.
// The program's icon for desktop menus goes to <icon dir>/<N>x<N>/apps/tolvane.png for each
// size N, outside the run directory (the program itself never reads it). The output depends only on the
// inputs, so a rebuild gives identical files.
#include <cstdlib>
#include <filesystem>

#include "datagen/datagen.h"

int main(int argc, char** argv) {
    if (argc < 11)
        die("usage: datagen <run dir> <flag dir> <flag licence> <title font> <fixedsys font> "
            "<fixedsys licence> <terminal font> <terminal licence> <icon dir> <icon size>...");
    const std::string out = argv[1], icons = argv[9];
    for (const char* sub : {"kv6", "png/ui", "wav", "fonts"})
        std::filesystem::create_directories(out + "/" + sub);
    std::vector<int> icon_sizes;
    for (int i = 10; i < argc; i++) {
        const int size = std::atoi(argv[i]);
        if (size < 16 || size > 1024)
            die(std::string("icon size out of 16..1024: ") + argv[i]);
        icon_sizes.push_back(size);
        const std::string n = std::to_string(size);
        std::filesystem::create_directories(icons + "/" + n + "x" + n + "/apps");
    }

    const std::vector<uint8_t> title_font = read_whole_file(argv[4]);
    models_generate(out);
    images_generate(out, title_font);
    flags_generate(out, argv[2], title_font, argv[3]);
    sounds_generate(out);
    icons_generate(icons, icon_sizes);

    write_whole_file(out + "/fonts/Fixedsys.ttf", read_whole_file(argv[5]));
    write_whole_file(out + "/fonts/Fixedsys.LICENSE", read_whole_file(argv[6]));
    write_whole_file(out + "/fonts/Terminal.ttf", read_whole_file(argv[7]));
    write_whole_file(out + "/fonts/Terminal.LICENSE", read_whole_file(argv[8]));
    return 0;
}
