// datagen sounds: the 42 sound effects, synthesised from noise, oscillators and filters.
//
// Every effect is built as a float buffer at SAMPLE_RATE, then normalised to its own peak
// (below full scale, so nothing clips) by wav_save.
#include <cmath>

#include "datagen.h"

namespace {

constexpr float PI = 3.14159265f;
using Buffer = std::vector<float>;

Buffer silence(float seconds) {
    // The cast drops any fraction of a sample, so the buffer never runs past the requested length,
    // and t = i / SAMPLE_RATE stays below seconds in the loops that fill it.
    return Buffer((size_t)(seconds * SAMPLE_RATE), 0.0f);
}

// RBJ biquad filters.
struct Biquad {
    // The default coefficients pass the input through unchanged. x1, x2, y1 and y2 hold the last
    // two inputs and outputs, so each signal needs its own Biquad and its samples must be fed in
    // order.
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float run(float x) {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value moves first; overwriting x1 or y1 before copying it would lose the
        // sample from two steps back.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

enum FilterKind { LOWPASS, HIGHPASS, BANDPASS };

// Returns a filter with an empty history. freq has to lie between 0 and half of SAMPLE_RATE, and q
// above 0, so that alpha is positive and the filter stays stable.
Biquad biquad(FilterKind kind, float freq, float q) {
    const float w = 2 * PI * freq / SAMPLE_RATE, cs = std::cos(w), alpha = std::sin(w) / (2 * q);
    float       b0, b1, b2;
    if (kind == LOWPASS) {
        b0 = (1 - cs) / 2;
        b1 = 1 - cs;
        b2 = (1 - cs) / 2;
    } else if (kind == HIGHPASS) {
        b0 = (1 + cs) / 2;
        b1 = -(1 + cs);
        b2 = (1 + cs) / 2;
    } else {
        // This band-pass form has a gain of 1 at its centre whatever q is, so a higher q narrows
        // the band without raising its peak.
        b0 = alpha;
        b1 = 0;
        b2 = -alpha;
    }
    // Dividing all coefficients by a0 here lets run() leave a0 out of its sum.
    const float a0 = 1 + alpha;
    Biquad      f;
    f.b0 = b0 / a0;
    f.b1 = b1 / a0;
    f.b2 = b2 / a0;
    f.a1 = -2 * cs / a0;
    f.a2 = (1 - alpha) / a0;
    return f;
}

// Adds src into dst starting at the given time, scaled.
void mix(Buffer* dst, const Buffer& src, float at, float gain = 1.0f) {
    // at must not be negative, because it is converted to an unsigned index. src must not be dst
    // itself, since the resize below would change its length too.
    const size_t start = (size_t)(at * SAMPLE_RATE);
    // dst only ever grows, with silence filling any gap, so callers may start from an empty buffer
    // or let a layer ring on past the end of the first one.
    if (dst->size() < start + src.size())
        dst->resize(start + src.size(), 0.0f);
    for (size_t i = 0; i < src.size(); i++)
        (*dst)[start + i] += src[i] * gain;
}

// Filtered noise with an attack and an exponential decay.
Buffer noise_burst(uint32_t seed, float seconds, FilterKind kind, float freq, float q,
                   float attack, float decay) {
    Rng    rng(seed);
    Biquad f = biquad(kind, freq, q);
    Buffer b = silence(seconds);
    for (size_t i = 0; i < b.size(); i++) {
        const float t = (float)i / SAMPLE_RATE;
        // The decay already runs during the attack, so the peak stays a little below 1: an attack
        // of 0.003 with a decay of 0.025 tops out at exp(-0.12), about 0.89.
        const float env = (t < attack ? t / attack : 1.0f) * std::exp(-t / decay);
        // The envelope is applied after the filter, so the filter's own ringing cannot blur the
        // attack or stretch the decay.
        b[i] = f.run(rng.bipolar()) * env;
    }
    return b;
}

// A sine whose pitch glides exponentially from f0 to f1, with an exponential decay.
Buffer tone_sweep(float seconds, float f0, float f1, float decay, float attack = 0.002f) {
    Buffer b = silence(seconds);
    float  phase = 0;
    for (size_t i = 0; i < b.size(); i++) {
        const float t = (float)i / SAMPLE_RATE;
        // Both frequencies must be above 0. The glide is even in pitch, not in Hz: from 70 to 28
        // the halfway point is about 44, not 49.
        const float f = f0 * std::pow(f1 / f0, t / seconds);
        // The phase is summed sample by sample because the pitch changes; computing sin(2 * PI * f
        // * t) from the current f would bend the pitch away from the intended glide.
        phase += 2 * PI * f / SAMPLE_RATE;
        const float env = (t < attack ? t / attack : 1.0f) * std::exp(-t / decay);
        b[i] = std::sin(phase) * env;
    }
    return b;
}

// A struck metal object: inharmonic partials that die away at different rates.
Buffer metal_ring(float seconds, float base, float decay, const std::vector<float>& ratios) {
    Buffer b = silence(seconds);
    for (size_t k = 0; k < ratios.size(); k++) {
        // Later ratios fade faster and start quieter. With a decay of 0.05, the fourth partial (k
        // = 3) gets 0.05 / 2.8, about 0.018 s, and an amplitude of 0.4. base times the largest
        // ratio should stay under half of SAMPLE_RATE, or that partial folds back to a wrong
        // pitch.
        const float f = base * ratios[k], d = decay / (1.0f + k * 0.6f), amp = 1.0f / (1.0f + k * 0.5f);
        for (size_t i = 0; i < b.size(); i++) {
            const float t = (float)i / SAMPLE_RATE;
            b[i] += std::sin(2 * PI * f * t) * std::exp(-t / d) * amp;
        }
    }
    return b;
}

// A musical note: a few harmonics with a soft attack and a release.
Buffer note(float freq, float seconds, float brightness) {
    Buffer b = silence(seconds);
    for (size_t i = 0; i < b.size(); i++) {
        const float t = (float)i / SAMPLE_RATE;
        float       v = 0;
        for (int h = 1; h <= 6; h++)
            v += std::sin(2 * PI * freq * h * t) * std::pow(brightness, (float)(h - 1)) / h;
        // The release reaches zero at the very end of the note, so it stops without a click. The
        // exponential scales with the length, so long and short notes sag by the same proportion.
        const float env = std::min(1.0f, t / 0.01f) * std::min(1.0f, (seconds - t) / 0.05f) *
                          std::exp(-t / (seconds * 1.5f));
        b[i] = v * env;
    }
    return b;
}

// Click of a mechanism: a very short bright noise tick and a small resonance.
Buffer click(uint32_t seed, float freq, float size) {
    // size stretches only the decays; the buffer stays 0.05 s long. At size 2, as reload() uses,
    // the noise decays over 0.008 s and the ring's first partial over 0.016 s, so both have mostly
    // faded by the cut.
    Buffer b = noise_burst(seed, 0.05f, BANDPASS, freq, 2.0f, 0.0005f, 0.004f * size);
    mix(&b, metal_ring(0.05f, freq * 0.7f, 0.008f * size, {1.0f, 2.3f}), 0, 0.4f);
    return b;
}

// ===========================================================================
// [SECTION] Movement
// ===========================================================================
Buffer footstep(int i) {
    // i shifts the seeds and raises the filter frequencies, so the steps sound related but not
    // identical: the cutoff goes from 500 Hz at i = 0 to 860 Hz at i = 3.
    Buffer b = noise_burst(100 + i, 0.16f, LOWPASS, 500.0f + 120 * i, 0.9f, 0.003f, 0.025f);
    mix(&b, noise_burst(200 + i, 0.08f, BANDPASS, 2500.0f + 400 * i, 1.5f, 0.001f, 0.008f), 0.004f, 0.35f);
    mix(&b, tone_sweep(0.1f, 110.0f + 10 * i, 70.0f, 0.02f), 0, 0.5f);
    return b;
}

// A larger size means a deeper splash with more bubbles: 1.6 centres the noise on 875 Hz and gives
// 19 bubbles (19.2 cut to a whole number). size must be above 0, as it is a divisor.
Buffer splash(uint32_t seed, float seconds, float size) {
    Buffer b = noise_burst(seed, seconds, BANDPASS, 1400.0f / size, 0.7f, 0.01f, seconds * 0.3f);
    Rng    rng(seed * 7);
    for (int k = 0; k < (int)(12 * size); k++) {  // bubbles: short rising sine chirps
        // Bubbles start within the first 70% of the splash, which leaves room for their 0.04 s
        // even in the shortest wade of 0.28 s.
        const float at = rng.uniform() * seconds * 0.7f, f = 600 + rng.uniform() * 900 / size;
        mix(&b, tone_sweep(0.04f, f, f * 1.6f, 0.012f), at, 0.35f);
    }
    return b;
}

Buffer wade(int i) {
    return splash(300 + i, 0.28f + 0.03f * i, 0.8f);
}

// The slow 0.03 s attack makes a rush of air rather than a hit; the step mixed in supplies the
// push-off. Changing footstep() therefore changes this sound too.
Buffer jump() {
    Buffer b = noise_burst(11, 0.2f, BANDPASS, 900.0f, 0.8f, 0.03f, 0.05f);
    mix(&b, footstep(2), 0, 0.6f);
    return b;
}

// Also a layer of fall_hurt(), death() and the whack, so an edit here is heard in four files.
Buffer land() {
    Buffer b = noise_burst(12, 0.25f, LOWPASS, 350.0f, 0.9f, 0.002f, 0.05f);
    mix(&b, tone_sweep(0.2f, 90.0f, 45.0f, 0.05f), 0, 0.8f);
    mix(&b, noise_burst(13, 0.1f, BANDPASS, 2000.0f, 1.2f, 0.001f, 0.01f), 0.002f, 0.3f);
    return b;
}

Buffer fall_hurt() {
    Buffer b = land();
    // A grunt: a buzzy tone through two vowel formants, falling in pitch.
    Buffer g = silence(0.35f);
    // The formants run side by side on the same saw, and each needs its own filter object because
    // the history differs.
    Biquad f1 = biquad(BANDPASS, 700, 4), f2 = biquad(BANDPASS, 1200, 5);
    float  phase = 0;
    for (size_t i = 0; i < g.size(); i++) {
        const float t = (float)i / SAMPLE_RATE, f = 160 - 60 * t / 0.35f;
        // Here the phase counts whole cycles, not radians. Its fractional part gives the saw: a
        // phase of 3.25 becomes 2 * 0.25 - 1 = -0.5.
        phase += f / SAMPLE_RATE;
        const float saw = 2 * (phase - std::floor(phase)) - 1;
        const float env = std::min(1.0f, t / 0.02f) * std::exp(-t / 0.12f);
        // The factor 3 sets the grunt's level against the landing it is mixed with. Peak
        // normalisation later scales both together and cannot restore that balance.
        g[i] = (f1.run(saw) + 0.6f * f2.run(saw)) * env * 3;
    }
    mix(&b, g, 0.03f, 0.7f);
    return b;
}

// ===========================================================================
// [SECTION] Weapons
// ===========================================================================
// A gunshot: the crack (bright noise), the body (mid noise) and the low thump, with a tail.
Buffer gunshot(uint32_t seed, float crack, float body_freq, float body_decay, float thump_freq,
               float tail) {
    // crack is the decay time of the bright noise in seconds, not its loudness. The layers take
    // seed, seed + 1 and seed + 2, so they do not repeat the same noise.
    Buffer b = noise_burst(seed, 0.05f, HIGHPASS, 2500, 0.7f, 0.0003f, crack);
    for (float& v : b)
        v *= 0.35f;
    mix(&b, noise_burst(seed + 1, tail, LOWPASS, body_freq, 0.8f, 0.0005f, body_decay), 0, 1.6f);
    mix(&b, tone_sweep(0.3f, thump_freq, thump_freq * 0.4f, 0.05f, 0.0005f), 0, 0.5f);
    // This layer starts 0.02 s late and fades in, so it fills out the tail without softening the
    // crack. The result lasts at least as long as the 0.3 s thump, even with a tail of 0.25.
    mix(&b, noise_burst(seed + 2, tail, BANDPASS, 700, 0.5f, 0.02f, tail * 0.3f), 0.02f, 0.25f);
    return b;
}

// One click for each entry of times, at the pitch with the same index. times must not be empty and
// should ascend, as its last entry sets the length; pitches needs at least as many entries.
Buffer reload(uint32_t seed, const std::vector<float>& times, const std::vector<float>& pitches) {
    Buffer b = silence(times.back() + 0.1f);
    for (size_t i = 0; i < times.size(); i++) {
        mix(&b, click(seed + (uint32_t)i, pitches[i], 2.0f), times[i]);
        // A softer rustle leads each click by 0.03 s. The start is held at 0 because mix() cannot
        // take a negative time: a click at 0.02 would otherwise give -0.01.
        mix(&b, noise_burst(seed + 50 + (uint32_t)i, 0.06f, BANDPASS, pitches[i] * 0.5f, 1.0f, 0.005f, 0.015f),
            times[i] - 0.03f > 0 ? times[i] - 0.03f : 0, 0.3f);
    }
    return b;
}

// water replaces the debris crackle with a large splash and lowers the noise cutoff from 900 to
// 300 Hz, which muffles the blast. The low sweep is common to both.
Buffer explosion(uint32_t seed, bool water) {
    Buffer b = noise_burst(seed, 1.6f, LOWPASS, water ? 300.0f : 900.0f, 0.7f, 0.003f, water ? 0.3f : 0.35f);
    mix(&b, tone_sweep(1.2f, 70.0f, 28.0f, 0.35f, 0.003f), 0, 1.2f);
    if (!water) {
        Rng rng(seed + 5);
        // The gain falls with k, not with the time of the click, from 0.25 to 0.05 at k = 24. The
        // divisor 30 keeps it positive; more than 30 clicks would turn it negative.
        for (int k = 0; k < 25; k++)  // crackle of debris
            mix(&b, click(seed + 10 + k, 1500 + rng.uniform() * 2500, 1.0f), 0.05f + rng.uniform() * 0.8f,
                0.25f * (1 - k / 30.0f));
    } else {
        mix(&b, splash(seed + 9, 1.2f, 1.6f), 0.08f, 0.8f);
    }
    return b;
}

// ===========================================================================
// [SECTION] Signals and music
// ===========================================================================
Buffer beep(float freq, float seconds) {
    Buffer b = silence(seconds);
    for (size_t i = 0; i < b.size(); i++) {
        const float t = (float)i / SAMPLE_RATE;
        // The level is flat between a 0.005 s rise and a 0.02 s fall to zero; the ramps keep the
        // tone from clicking at either end.
        const float env = std::min(1.0f, t / 0.005f) * std::min(1.0f, (seconds - t) / 0.02f);
        b[i] = (std::sin(2 * PI * freq * t) + 0.2f * std::sin(4 * PI * freq * t)) * env;
    }
    return b;
}

Buffer horn() {
    // Two brass-like voices a fifth apart with vibrato, swelling and fading.
    const float seconds = 1.8f;
    Buffer      b = silence(seconds);
    Biquad      lp = biquad(LOWPASS, 1800, 0.7f);
    float       p1 = 0, p2 = 0;
    for (size_t i = 0; i < b.size(); i++) {
        // Both voices share this vibrato of 0.6% either way, so the interval between them holds
        // while the pitch wavers.
        const float t = (float)i / SAMPLE_RATE, vib = 1 + 0.006f * std::sin(2 * PI * 5.5f * t);
        p1 += 196.0f * vib / SAMPLE_RATE;
        p2 += 293.7f * vib / SAMPLE_RATE;
        const float saw = (2 * (p1 - std::floor(p1)) - 1) + 0.8f * (2 * (p2 - std::floor(p2)) - 1);
        const float env = std::min(1.0f, t / 0.08f) * std::min(1.0f, (seconds - t) / 0.3f);
        b[i] = lp.run(saw) * env;
    }
    return b;
}

// The notes last 0.22 s but start 0.16 s apart, so each release overlaps the next attack. The
// chord enters at 0.64, where a fifth note would fall, and ends the piece at 1.74 s.
Buffer intro() {
    // A rising fanfare: G4 C5 E5 G5, then a held C major chord.
    Buffer            b;
    const float       notes[] = {392.0f, 523.3f, 659.3f, 784.0f};
    for (int i = 0; i < 4; i++)
        mix(&b, note(notes[i], 0.22f, 0.5f), i * 0.16f);
    for (float f : {523.3f, 659.3f, 784.0f, 1046.5f})
        mix(&b, note(f, 1.1f, 0.45f), 0.64f, 0.45f);
    return b;
}

// Like intro(), but with notes of 0.16 s every 0.07 s: up to three sound at once, and the whole
// run takes 0.37 s.
Buffer pickup() {
    Buffer b;
    const float notes[] = {659.3f, 830.6f, 987.8f, 1318.5f};
    for (int i = 0; i < 4; i++)
        mix(&b, note(notes[i], 0.16f, 0.35f), i * 0.07f);
    return b;
}

Buffer death() {
    // A long falling groan.
    const float seconds = 0.8f;
    Buffer      b = silence(seconds);
    Biquad      f1 = biquad(BANDPASS, 600, 3), f2 = biquad(BANDPASS, 1000, 4);
    float       phase = 0;
    for (size_t i = 0; i < b.size(); i++) {
        // The pitch falls by a constant ratio, from 180 Hz to 81 Hz at the end, passing about 121
        // Hz halfway.
        const float t = (float)i / SAMPLE_RATE, f = 180 * std::pow(0.45f, t / seconds);
        phase += f / SAMPLE_RATE;
        const float saw = 2 * (phase - std::floor(phase)) - 1;
        const float env = std::min(1.0f, t / 0.03f) * std::min(1.0f, (seconds - t) / 0.2f);
        b[i] = (f1.run(saw) + 0.5f * f2.run(saw)) * env;
    }
    // The 0.25 s landing starts at 0.55 and so ends together with the groan, as a faint body fall
    // under its fade.
    mix(&b, land(), 0.55f, 0.15f);
    return b;
}

// ===========================================================================
// [SECTION] World
// ===========================================================================
Buffer debris() {
    // Crumbling: a low rumble under many small stones.
    Buffer b = noise_burst(70, 1.2f, LOWPASS, 200.0f, 0.7f, 0.05f, 0.4f);
    Rng    rng(71);
    for (int k = 0; k < 45; k++) {
        // Drawn once and kept, because the time also sets the gain: stones get quieter as the
        // rumble fades, from 0.66 at the start to 0.06 at 1 s.
        const float at = rng.uniform() * 1.0f;
        mix(&b, noise_burst(100 + k, 0.06f, BANDPASS, 800 + rng.uniform() * 2500, 2.0f, 0.001f, 0.008f),
            at, 0.6f * (1.1f - at));
    }
    return b;
}

// A dull thud with a falling low tone, plus eight small grains scattered after the first 0.02 s so
// that they do not mask the impact.
Buffer bounce() {
    Buffer b = noise_burst(80, 0.35f, LOWPASS, 260.0f, 1.0f, 0.002f, 0.07f);
    mix(&b, tone_sweep(0.3f, 75.0f, 40.0f, 0.07f), 0, 0.9f);
    Rng rng(81);
    for (int k = 0; k < 8; k++)
        mix(&b, noise_burst(90 + k, 0.05f, BANDPASS, 1200 + rng.uniform() * 1500, 2.0f, 0.001f, 0.006f),
            0.02f + rng.uniform() * 0.2f, 0.3f);
    return b;
}

Buffer impact() {
    // The bullet's end: a sharp crack and a short ricochet whine.
    Buffer b = noise_burst(60, 0.08f, HIGHPASS, 1500, 0.7f, 0.0005f, 0.01f);
    // The downward sweep is the whine. It starts 0.01 s after the crack and outlasts it, so the
    // ear gets the two in turn.
    mix(&b, tone_sweep(0.22f, 3200.0f, 1400.0f, 0.07f), 0.01f, 0.35f);
    mix(&b, noise_burst(61, 0.1f, LOWPASS, 600, 0.8f, 0.001f, 0.02f), 0, 0.6f);
    return b;
}

// ===========================================================================
// [SECTION] Hits the player made
// ===========================================================================
// A hit on a player, heard by the shooter alone: a short dry tick, high enough to stand out
// over gunfire.
Buffer hit_confirm() {
    Buffer b = click(73, 3800.0f, 0.8f);
    mix(&b, tone_sweep(0.06f, 2400.0f, 1900.0f, 0.012f, 0.0005f), 0, 0.6f);
    return b;
}

// A headshot: the same tick with a bright bell on top, clearly not the body's.
Buffer headshot_confirm() {
    // Built on hit_confirm(), so the two stay recognisably alike when the tick is retuned. The
    // bell stretches the sound from 0.06 s to 0.26 s.
    Buffer b = hit_confirm();
    mix(&b, metal_ring(0.25f, 1760.0f, 0.07f, {1.0f, 2.0f, 3.01f}), 0.01f, 0.8f);
    return b;
}

}  // namespace

// Writes each effect into the wav folder under dir. Since every buffer is scaled to its own peak,
// the peak argument sets how loud the files are against each other; gains inside an effect only
// balance its layers.
void sounds_generate(const std::string& dir) {
    auto out = [&](const char* name, const Buffer& b, float peak) {
        wav_save(b, peak, dir + "/wav/" + name);
    };
    for (int i = 0; i < 4; i++) {
        // The temporary string lives until out() returns, so the c_str() pointer stays valid for
        // the call. Index 0 becomes file 1.
        out(("footstep" + std::to_string(i + 1) + ".wav").c_str(), footstep(i), 0.45f);
        out(("wade" + std::to_string(i + 1) + ".wav").c_str(), wade(i), 0.45f);
    }
    out("jump.wav", jump(), 0.4f);
    out("land.wav", land(), 0.55f);
    out("waterjump.wav", splash(20, 0.35f, 1.0f), 0.5f);
    out("waterland.wav", splash(21, 0.5f, 1.3f), 0.6f);
    out("explode.wav", explosion(30, false), 0.9f);
    out("waterexplode.wav", explosion(31, true), 0.85f);
    out("grenadebounce.wav", metal_ring(0.25f, 1250.0f, 0.05f, {1.0f, 2.76f, 5.4f, 8.9f}), 0.5f);
    Buffer pin = click(40, 3500.0f, 1.0f);
    mix(&pin, metal_ring(0.3f, 2900.0f, 0.06f, {1.0f, 2.4f, 4.1f}), 0.04f, 0.6f);
    out("pin.wav", pin, 0.5f);
    out("fallhurt.wav", fall_hurt(), 0.65f);
    out("pickup.wav", pickup(), 0.6f);
    out("horn.wav", horn(), 0.7f);
    out("semishoot.wav", gunshot(50, 0.006f, 1200.0f, 0.05f, 120.0f, 0.6f), 0.9f);
    out("semireload.wav", reload(52, {0.1f, 0.5f, 1.1f, 1.3f}, {1800, 1300, 2400, 2000}), 0.6f);
    out("smgshoot.wav", gunshot(54, 0.004f, 2200.0f, 0.025f, 170.0f, 0.25f), 0.8f);
    out("smgreload.wav", reload(56, {0.1f, 0.55f, 0.95f}, {2200, 1600, 2800}), 0.6f);
    out("shotgunshoot.wav", gunshot(58, 0.01f, 700.0f, 0.09f, 80.0f, 0.9f), 0.95f);
    out("shotgunreload.wav", reload(59, {0.05f, 0.22f}, {1500, 1100}), 0.6f);
    out("cock.wav", reload(62, {0.02f, 0.2f}, {2600, 1900}), 0.6f);
    out("hitground.wav", noise_burst(64, 0.15f, BANDPASS, 900.0f, 0.8f, 0.0005f, 0.02f), 0.55f);
    Buffer hit = tone_sweep(0.18f, 140.0f, 60.0f, 0.04f, 0.001f);
    mix(&hit, noise_burst(65, 0.12f, LOWPASS, 900.0f, 1.0f, 0.001f, 0.02f), 0, 0.8f);
    out("hitplayer.wav", hit, 0.7f);
    Buffer knock = noise_burst(66, 0.15f, BANDPASS, 650.0f, 6.0f, 0.0005f, 0.025f);
    mix(&knock, tone_sweep(0.12f, 420.0f, 380.0f, 0.02f, 0.0005f), 0, 0.4f);
    out("build.wav", knock, 0.6f);
    // Woosh: noise through a band filter whose centre rises and falls with the swing.
    {
        Buffer b = silence(0.32f);
        Rng    rng(67);
        Biquad f;
        for (size_t i = 0; i < b.size(); i++) {
            // swell goes 0, 1, 0 over the buffer, moving the band's centre from 400 Hz up to 2000
            // Hz and back.
            const float  x = (float)i / b.size(), swell = std::sin(PI * x);
            const Biquad c = biquad(BANDPASS, 400 + 1600 * swell, 1.2f);
            // Only the coefficients are copied. Assigning the whole filter would also clear its
            // history at every sample, and the noise would no longer be filtered properly.
            f.b0 = c.b0, f.b1 = c.b1, f.b2 = c.b2, f.a1 = c.a1, f.a2 = c.a2;
            // Squaring the swell keeps the ends quieter for longer and gathers the loudness around
            // the middle of the swing.
            b[i] = f.run(rng.bipolar()) * swell * swell;
        }
        out("woosh.wav", b, 0.45f);
    }
    Buffer whack = metal_ring(0.3f, 620.0f, 0.06f, {1.0f, 2.2f, 3.9f});
    // The landing thud gives weight to the metal ring, which on its own would sound like a light
    // tap.
    mix(&whack, land(), 0, 0.7f);
    out("whack.wav", whack, 0.7f);
    out("death.wav", death(), 0.65f);
    out("beep1.wav", beep(880.0f, 0.12f), 0.5f);
    out("beep2.wav", beep(1320.0f, 0.3f), 0.5f);
    Buffer sw = click(68, 2000.0f, 1.5f);
    mix(&sw, noise_burst(69, 0.12f, BANDPASS, 1000.0f, 0.9f, 0.02f, 0.03f), 0.0f, 0.4f);
    out("switch.wav", sw, 0.5f);
    out("empty.wav", click(72, 2800.0f, 1.0f), 0.45f);
    out("intro.wav", intro(), 0.65f);
    out("debris.wav", debris(), 0.7f);
    out("bounce.wav", bounce(), 0.65f);
    out("impact.wav", impact(), 0.6f);
    out("hit.wav", hit_confirm(), 0.5f);
    out("headshot.wav", headshot_confirm(), 0.55f);
}
