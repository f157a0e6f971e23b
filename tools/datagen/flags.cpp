// datagen flags: the flag atlas of the server browser.
//
// Cell n (the position of a country code in the list below) lies at column n mod 14 and
// row n div 14, each cell 0.0703125 x 0.046875 of the texture (36 x 24 pixels of 512 x 512);
// the unknown-country icon sits in cell 251, the first after the last country. The flags are the
// public-domain famfamfam set (16 x 11), drawn at twice their size; the few codes that set
// lacks are taken from the flag the territory flies, or drawn here.
#include <cctype>
#include <cstring>

#include <lodepng.h>

#include "datagen.h"

namespace {

const char* const COUNTRIES[] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW",
    "AX", "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO",
    "BR", "BS", "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK",
    "CL", "CM", "CN", "CO", "CR", "CS", "CU", "CV", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM",
    "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR",
    "FX", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR",
    "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN",
    "IO", "IQ", "IR", "IS", "IT", "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN",
    "KP", "KR", "KW", "KY", "KZ", "LA", "LAN", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU",
    "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP",
    "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG",
    "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL",
    "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB",
    "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV",
    "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TP", "TR",
    "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI",
    "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW",
};
constexpr int COUNTRY_COUNT = sizeof COUNTRIES / sizeof COUNTRIES[0];
static_assert(COUNTRY_COUNT == 251);

constexpr int ATLAS = 512, CELL_W = 36, CELL_H = 24, COLUMNS = 14;
constexpr int FLAG_W = 32, FLAG_H = 22;  // inside a cell, 2 pixels in and 1 down

// Codes the flag set files under another name: the flag in use there.
const char* const SUBSTITUTES[][2] = {
    {"BL", "fr"}, {"MF", "fr"}, {"FX", "fr"}, {"TP", "tl"}, {"YU", "cs"},
};

// A 32 x 22 canvas for the flags drawn here.
Image canvas(Rgba fill) {
    return image_create(FLAG_W, FLAG_H, fill);
}

Image drawn_flag(const char* code, const std::vector<uint8_t>& font) {
    const Rgba white = {255, 255, 255, 255}, red = {210, 16, 52, 255}, yellow = {250, 210, 20, 255};
    if (!std::strcmp(code, "GG")) {  // Guernsey: St George's cross with a gold cross inside
        Image f = canvas(white);
        image_rect(&f, 13, 0, 19, 22, red);
        image_rect(&f, 0, 8, 32, 14, red);
        image_rect(&f, 15, 3, 17, 19, yellow);
        image_rect(&f, 6, 10, 26, 12, yellow);
        return f;
    }
    if (!std::strcmp(code, "JE")) {  // Jersey: red saltire on white
        Image f = canvas(white);
        image_line(&f, 0, 0, 32, 22, 4, red);
        image_line(&f, 32, 0, 0, 22, 4, red);
        image_rect(&f, 14, 2, 18, 6, red);
        image_polygon(&f, {14, 2, 16, 0, 18, 2}, yellow);
        return f;
    }
    if (!std::strcmp(code, "AQ")) {  // Antarctica: the continent in white on blue
        Image f = canvas({60, 110, 200, 255});
        image_circle(&f, 16, 11, 7, white);
        image_circle(&f, 11, 9, 4, white);
        image_polygon(&f, {16, 11, 8, 15, 6, 12}, white);
        return f;
    }
    if (!std::strcmp(code, "LAN")) {  // the local network: three linked computers
        Image      f = canvas({30, 60, 110, 255});
        const Rgba line = {200, 220, 255, 255};
        image_line(&f, 6, 16, 26, 16, 1.5f, line);
        image_line(&f, 16, 8, 16, 16, 1.5f, line);
        image_rect(&f, 12, 3, 20, 9, white);
        image_rect(&f, 2, 13, 10, 19, white);
        image_rect(&f, 22, 13, 30, 19, white);
        return f;
    }
    // XT and anything else without a flag: a plain white flag with a thin border.
    Image f = canvas(white);
    const Rgba edge = {150, 150, 150, 255};
    image_rect(&f, 0, 0, 32, 1, edge);
    image_rect(&f, 0, 21, 32, 22, edge);
    image_rect(&f, 0, 0, 1, 22, edge);
    image_rect(&f, 31, 0, 32, 22, edge);
    return f;
}

// The famfamfam flag for a code at twice its size, or an empty image when there is none.
Image set_flag(const std::string& flag_dir, const char* code) {
    std::string name = code;
    for (const auto& s : SUBSTITUTES)
        if (!std::strcmp(s[0], code))
            name = s[1];
    for (char& c : name)
        c = (char)std::tolower((unsigned char)c);
    std::vector<unsigned char> px;
    unsigned                   w = 0, h = 0;
    if (lodepng::decode(px, w, h, flag_dir + "/" + name + ".png") != 0)
        return Image();
    Image f = canvas({0, 0, 0, 0});
    for (int y = 0; y < FLAG_H; y++)
        for (int x = 0; x < FLAG_W; x++) {
            const unsigned sx = (unsigned)x * w / FLAG_W, sy = (unsigned)y * h / FLAG_H;
            std::memcpy(&f.px[((size_t)y * FLAG_W + x) * 4], &px[((size_t)sy * w + sx) * 4], 4);
        }
    return f;
}

void blit(Image* atlas, const Image& f, int x0, int y0) {
    for (int y = 0; y < f.h; y++)
        for (int x = 0; x < f.w; x++) {
            if (x0 + x >= atlas->w || y0 + y >= atlas->h)
                continue;
            std::memcpy(&atlas->px[((size_t)(y0 + y) * atlas->w + x0 + x) * 4], &f.px[((size_t)y * f.w + x) * 4], 4);
        }
}

Image unknown_icon(const std::vector<uint8_t>& font) {
    // 30 pixels wide so that it ends at the texture's right edge.
    Image f = image_create(30, FLAG_H, {120, 124, 132, 255});
    image_rect(&f, 0, 0, 30, 1, {70, 72, 80, 255});
    image_rect(&f, 0, 21, 30, 22, {70, 72, 80, 255});
    image_rect(&f, 0, 0, 1, 22, {70, 72, 80, 255});
    image_rect(&f, 29, 0, 30, 22, {70, 72, 80, 255});
    const float w = image_text_width(font, "?", 20);
    image_text(&f, font, "?", (30 - w) / 2, 0, 20, {255, 255, 255, 255});
    return f;
}

}  // namespace

void flags_generate(const std::string& dir, const std::string& flag_dir,
                    const std::vector<uint8_t>& font, const std::string& licence_path) {
    Image atlas = image_create(ATLAS, ATLAS, {0, 0, 0, 0});
    int   from_set = 0;
    for (int i = 0; i < COUNTRY_COUNT; i++) {
        Image f = set_flag(flag_dir, COUNTRIES[i]);
        if (f.w)
            from_set++;
        else
            f = drawn_flag(COUNTRIES[i], font);
        blit(&atlas, f, (i % COLUMNS) * CELL_W + 2, (i / COLUMNS) * CELL_H + 1);
    }
    // The unknown-country icon takes the first free cell. (A place at (0.9375, 0) would
    // cover two thirds of cell 13, Australia's flag.)
    const Image unknown = unknown_icon(font);
    blit(&atlas, unknown, (COUNTRY_COUNT % COLUMNS) * CELL_W + 2, (COUNTRY_COUNT / COLUMNS) * CELL_H + 1);
    if (from_set < 240)
        die("flag set at " + flag_dir + " is incomplete");
    image_save(atlas, dir + "/png/ui/flags.png");

    std::vector<uint8_t> licence = read_whole_file(licence_path);
    const char* note =
        "\n\nflags.png holds these flags, resized to 32 x 22, in the program's atlas layout.\n"
        "The cells for AQ, GG, JE, LAN and XT and the unknown-country icon were drawn by the\n"
        "program's data generator (tools/datagen) and are in the public domain as well.\n";
    licence.insert(licence.end(), note, note + std::strlen(note));
    write_whole_file(dir + "/png/ui/flags.LICENSE", licence);
}
