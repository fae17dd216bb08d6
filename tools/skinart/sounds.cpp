/*
 * Synthesises three short effect sounds as 16-bit mono PCM at 22050 Hz and wraps each one in a WAV
 * file. Each sound is a function of time in seconds. render samples it, fades both ends, clamps
 * the value to [-1, 1] and scales it to 16 bits. Noise comes from a fixed-seed generator, so the
 * output bytes match on every run. wav writes a 44-byte header followed by the samples in
 * little-endian order.
 */
#include "tools/skinart/sounds.h"

#include <QtEndian>
#include <QtMath>

#include <cstdint>
#include <functional>

namespace Sounds {

namespace {

constexpr int kRate = 22050;

// RIFF fields and samples are little-endian.
void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// A fixed linear congruential generator: noise that is the same every run.
class Noise
{
public:
    double next()
    {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is fixed by the seed.
        m_state = m_state * 1664525u + 1013904223u;
        // The top 24 bits give [0, 1), which is then mapped to [-1, 1).
        return (m_state >> 8) / double(1u << 24) * 2.0 - 1.0;
    }

private:
    std::uint32_t m_state = 0x7a11u;
};

QList<qint16> render(double seconds, const std::function<double(double)> &signal)
{
    // The count is truncated: 0.06 s gives 1323 samples, 0.03 s gives 661, and 0.6 s gives 13230.
    const int n = int(seconds * kRate);
    QList<qint16> samples;
    samples.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        // 2 ms fade in and out: no clicks at the ends.
        const double edge = qMin(1.0, qMin(t, seconds - t) / 0.002);
        const double v = qBound(-1.0, signal(t) * edge, 1.0);
        // Full scale is 32767, so -1 maps to -32767, not -32768.
        samples.append(qint16(qRound(v * 32767)));
    }
    return samples;
}

QList<qint16> click()
{
    Noise noise;
    // render calls the signal once per sample in order, so the noise draws always follow the same
    // sequence.
    return render(0.06, [&noise](double t) {
        const double body = std::sin(2 * M_PI * 1850 * t) * std::exp(-t * 90) * 0.45
                            + std::sin(2 * M_PI * 920 * t) * std::exp(-t * 60) * 0.3;
        const double snap = noise.next() * std::exp(-t * 900) * 0.35;
        return body + snap;
    });
}

QList<qint16> tick()
{
    return render(0.03, [](double t) {
        return std::sin(2 * M_PI * 3200 * t) * std::exp(-t * 220) * 0.22
               + std::sin(2 * M_PI * 1600 * t) * std::exp(-t * 160) * 0.1;
    });
}

QList<qint16> chime()
{
    // Two bell notes, E6 then A6, with soft overtones.
    auto bell = [](double t, double f) {
        // Silent before the note starts, so the second note enters 0.13 s in.
        if (t < 0)
            return 0.0;
        const double attack = qMin(1.0, t / 0.004);
        return attack * std::exp(-t * 7.5)
               * (std::sin(2 * M_PI * f * t) * 0.55 + std::sin(2 * M_PI * f * 2.0 * t) * 0.18 * std::exp(-t * 10)
                  + std::sin(2 * M_PI * f * 3.01 * t) * 0.08 * std::exp(-t * 16));
    };
    // Where the two notes overlap, peaks above 1 are clipped by render.
    return render(0.6, [&bell](double t) { return 0.62 * (bell(t, 1318.5) + bell(t - 0.13, 1760.0)); });
}

} // namespace

QByteArray wav(const QList<qint16> &samples, int rate)
{
    QByteArray out;
    // Two bytes per sample; for example, 1323 samples give 2646 data bytes and a RIFF size of
    // 2682.
    const quint32 dataBytes = quint32(samples.size() * 2);
    out.append("RIFF");
    // The RIFF size is the file length minus the 8 bytes of "RIFF" and this field.
    put32(out, 36 + dataBytes);
    out.append("WAVE");
    out.append("fmt ");
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, quint32(rate));
    // Byte rate and block align follow from mono 16-bit: 2 bytes per frame.
    put32(out, quint32(rate * 2));
    put16(out, 2);
    put16(out, 16);
    out.append("data");
    put32(out, dataBytes);
    for (qint16 s : samples)
        put16(out, quint16(s));
    return out;
}

QList<File> synthesiseAll()
{
    // Paths are relative to the data folder.
    return {{QStringLiteral("Sound/button.wav"), wav(click(), kRate)},
            {QStringLiteral("Sound/move.wav"), wav(tick(), kRate)},
            {QStringLiteral("wave/popmsg.wav"), wav(chime(), kRate)}};
}

} // namespace Sounds
