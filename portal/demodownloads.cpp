/*
 * Answers download requests under /down/. A request that comes with a local file is served from
 * disk with ETag, Last-Modified and single-range support; otherwise the body is generated: an
 * updater shell script, or a setup script or Windows setup program for a game found in m_data.
 * When a throttle is set, bodies are read through ThrottledBody, a QIODevice whose timer releases
 * a fixed allowance of bytes per tick; unthrottled files go to FileSender once the headers are
 * written.
 */
#include "portal/demodownloads.h"

#include "portal/filesender.h"
#include "portal/portallog.h"
#include "portal/windowsdemo.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QHttpServerResponder>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace {

// Ten ticks a second, so a bytes-per-second throttle is released in tenths.
constexpr int TickMs = 100;

// setupScript fills %ID%, %VERSION% and %ICON%. The quoted GAME and ICON heredocs keep $ literal,
// while the UNINSTALL heredoc expands $id now and leaves each \$ for when the uninstaller runs.
const char *const SetupTemplate = R"SH(#!/bin/sh
# Setup of a demo game of the Tavrin portal (game %ID%, version %VERSION%).
# It installs the game under the user's data folder and records it in the
# client's registry with tavrinhub-reg, which the client puts on PATH (it
# is also looked for beside the client's Setup folder).
set -e
id=%ID%
version=%VERSION%
reg=$(command -v tavrinhub-reg || true)
if [ -z "$reg" ] && [ -x "$(dirname "$0")/../tavrinhub-reg" ]; then
  reg="$(dirname "$0")/../tavrinhub-reg"
fi
if [ -z "$reg" ]; then
  echo "tavrinhub-reg not found: the game cannot be recorded" >&2
  exit 1
fi
dir="${XDG_DATA_HOME:-$HOME/.local/share}/tavrin-games/$id"
mkdir -p "$dir"
cat > "$dir/game.sh" <<'GAME'
#!/bin/sh
# Demo game: records how it was started (the password only as its MD5).
log="$(dirname "$0")/launches.log"
{
  echo "started $(date '+%F %T')"
  echo "folder=$(pwd)"
  echo "argc=$#"
  n=0
  for a in "$@"; do
    n=$((n + 1))
    if [ "$n" = 3 ]; then
      echo "arg3.md5=$(printf '%s' "$a" | md5sum | cut -d' ' -f1)"
    else
      echo "arg$n=$a"
    fi
  done
  echo "end"
} >> "$log"
if [ -n "$DISPLAY" ] && command -v xmessage >/dev/null 2>&1; then
  xmessage -center -timeout 10 "Tavrin demo game: $2 entered room $4" &
fi
GAME
chmod +x "$dir/game.sh"
base64 -d > "$dir/icon.bmp" <<'ICON'
%ICON%
ICON
# The uninstaller finds its folder and tavrinhub-reg when it runs.
cat > "$dir/uninstall.sh" <<UNINSTALL
#!/bin/sh
# Uninstaller of demo game $id: its key in the client's registry, then its folder.
set -e
reg=\$(command -v tavrinhub-reg)
"\$reg" delete 'HKCU\Software\Tavrn\InstalledGame\\$id' /f >/dev/null
rm -rf "\$(cd "\$(dirname "\$0")" && pwd)"
UNINSTALL
chmod +x "$dir/uninstall.sh"
key='HKCU\Software\Tavrn\InstalledGame\'"$id"
"$reg" add "$key" /v Version /d "$version" /f >/dev/null
"$reg" add "$key" /v GamePath /d "$dir/game.sh" /f >/dev/null
"$reg" add "$key" /v GameIcon /d "$dir/icon.bmp" /f >/dev/null
"$reg" add "$key" /v UninstallString /d "$dir/uninstall.sh" /f >/dev/null
echo "Tavrin demo game $id version $version installed in $dir"
)SH";

// Waits up to 300 tenths of a second for any process whose executable is the client in the current
// folder to end, then executes that client.
const char *const UpdaterText = R"SH(#!/bin/sh
# Demo updater of the Tavrin portal: the client starts it from its program
# folder and ends. It records that it ran, waits for the client to end (at
# most 30 seconds) and starts it again.
folder=$(pwd)
client="$folder/tavrinhub"
log="${XDG_DATA_HOME:-$HOME/.local/share}/tavrin-games/updater.log"
mkdir -p "$(dirname "$log")"
echo "updater ran $(date '+%F %T') folder=$folder" >> "$log"
running() {
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$client" ] && return 0
  done
  return 1
}
n=0
while running && [ "$n" -lt 300 ]; do
  sleep 0.1
  n=$((n + 1))
done
if [ -x "$client" ]; then
  echo "client started again" >> "$log"
  exec "$client"
fi
echo "no client at $client" >> "$log"
)SH";

// Writes the low size bytes of value at offset, least significant first, as the BMP header fields
// are laid out.
void putLe(QByteArray &bytes, int offset, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xff);
}

void sendThrottled(QHttpServerResponder &responder, std::unique_ptr<QIODevice> body, qint64 size,
                   const QByteArray &mime, qint64 throttle)
{
    // A sequential body carries no length of its own.
    responder.write(new ThrottledBody(std::move(body), size, throttle),
                    {{QByteArrayLiteral("Content-Type"), mime},
                     {QByteArrayLiteral("Content-Length"), QByteArray::number(size)}});
}

bool digitsOnly(const QByteArray &text)
{
    // Empty text fails, so "bytes=-" is answered with the whole body.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

enum class RangeAnswer { Whole, Part, Unsatisfiable };

// The bytes [first, last] a request asks of a body of size bytes. What is
// not one plain range is answered with the whole body, as a server may.
RangeAnswer askedRange(const QByteArray &header, qint64 size, qint64 &first, qint64 &last)
{
    const QByteArray spec = header.trimmed();
    if (!spec.startsWith("bytes="))
        return RangeAnswer::Whole;
    const QByteArray set = spec.mid(6).trimmed();
    const qsizetype dash = set.indexOf('-');
    if (dash < 0 || set.contains(','))
        return RangeAnswer::Whole;
    const QByteArray from = set.left(dash).trimmed();
    const QByteArray to = set.mid(dash + 1).trimmed();
    if (from.isEmpty()) {
        // The last n bytes.
        if (!digitsOnly(to) || to.size() > 18)
            return RangeAnswer::Whole;
        const qint64 n = to.toLongLong();
        if (n == 0 || size == 0)
            return RangeAnswer::Unsatisfiable;
        // Example: size 1000 and "bytes=-300" give 700 to 999; asking for more than the size
        // starts at byte 0.
        first = std::max<qint64>(0, size - n);
        last = size - 1;
        return RangeAnswer::Part;
    }
    // A part over 18 digits could overflow qint64 in toLongLong, so it is answered whole, as is
    // any non-digit part.
    if (!digitsOnly(from) || from.size() > 18 || (!to.isEmpty() && (!digitsOnly(to) || to.size() > 18)))
        return RangeAnswer::Whole;
    first = from.toLongLong();
    // An end past the file is clipped: on 1000 bytes "bytes=500-9999" gives 500 to 999,
    // "bytes=1000-" is unsatisfiable and "bytes=9-3" is answered whole.
    last = to.isEmpty() ? size - 1 : std::min(to.toLongLong(), size - 1);
    if (!to.isEmpty() && to.toLongLong() < first)
        return RangeAnswer::Whole;
    return first < size ? RangeAnswer::Part : RangeAnswer::Unsatisfiable;
}

// A file of the files folder: with its validators, and a single range when
// asked for one that still names this file. Unthrottled bodies go from the
// page cache to the socket.
void sendFile(QHttpServerResponder &responder, const QString &sitePath, std::unique_ptr<QFile> file,
              const QByteArray &mime, qint64 throttle, const DownloadRequest &asked)
{
    const QFileInfo info(*file);
    const qint64 size = file->size();
    const QDateTime modified = info.lastModified().toUTC();
    // Both validators come from the modification time and size, so a replaced file stops matching
    // an If-Range sent for the old one; the date uses the C locale for English day and month
    // names.
    const QByteArray etag = '"' + QByteArray::number(modified.toSecsSinceEpoch(), 16) + '-'
        + QByteArray::number(size, 16) + '"';
    const QByteArray lastModified =
        QLocale::c().toString(modified, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
    qint64 first = 0;
    // For an empty file last is -1, so a whole answer has length 0.
    qint64 last = size - 1;
    RangeAnswer answer = RangeAnswer::Whole;
    const QByteArray ifRange = asked.ifRange.trimmed();
    // A range is honoured only without If-Range or when If-Range equals this ETag or Last-Modified
    // text exactly; anything else gets the whole file.
    if (!asked.range.isEmpty() && (ifRange.isEmpty() || ifRange == etag || ifRange == lastModified))
        answer = askedRange(asked.range, size, first, last);
    if (answer == RangeAnswer::Unsatisfiable) {
        qCInfo(lcPortal).noquote() << "web: download" << sitePath << "range not satisfiable:" << asked.range;
        responder.write({{QByteArrayLiteral("Content-Range"), "bytes */" + QByteArray::number(size)}},
                        QHttpServerResponder::StatusCode::RequestRangeNotSatisfiable);
        return;
    }
    const bool part = answer == RangeAnswer::Part;
    const QByteArray contentRange = QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(size).toLatin1();
    if (part)
        qCInfo(lcPortal).noquote() << "web: download" << sitePath << "bytes" << contentRange.mid(6);
    else
        qCDebug(lcPortal).noquote() << "web: download" << sitePath << size << "bytes";
    const qint64 length = last - first + 1;
    const QByteArray contentLength = QByteArray::number(length);
    if (throttle > 0) {
        // Seeking to the first byte and capping at length makes ThrottledBody stop at the range's
        // end.
        file->seek(first);
        auto *body = new ThrottledBody(std::move(file), length, throttle);
        if (part)
            responder.write(body,
                            {{QByteArrayLiteral("Content-Type"), mime},
                             {QByteArrayLiteral("Content-Length"), contentLength},
                             {QByteArrayLiteral("Content-Range"), contentRange},
                             {QByteArrayLiteral("Accept-Ranges"), QByteArrayLiteral("bytes")},
                             {QByteArrayLiteral("ETag"), etag},
                             {QByteArrayLiteral("Last-Modified"), lastModified}},
                            QHttpServerResponder::StatusCode::PartialContent);
        else
            responder.write(body, {{QByteArrayLiteral("Content-Type"), mime},
                                   {QByteArrayLiteral("Content-Length"), contentLength},
                                   {QByteArrayLiteral("Accept-Ranges"), QByteArrayLiteral("bytes")},
                                   {QByteArrayLiteral("ETag"), etag},
                                   {QByteArrayLiteral("Last-Modified"), lastModified}});
        return;
    }
    // Headers are written by hand and closed with an empty body write, so FileSender, started
    // afterwards, streams the range straight to the socket behind them.
    responder.writeStatusLine(part ? QHttpServerResponder::StatusCode::PartialContent
                                   : QHttpServerResponder::StatusCode::Ok);
    responder.writeHeaders({{QByteArrayLiteral("Content-Type"), mime},
                            {QByteArrayLiteral("Content-Length"), contentLength},
                            {QByteArrayLiteral("Accept-Ranges"), QByteArrayLiteral("bytes")},
                            {QByteArrayLiteral("ETag"), etag},
                            {QByteArrayLiteral("Last-Modified"), lastModified}});
    if (part)
        responder.writeHeader(QByteArrayLiteral("Content-Range"), contentRange);
    responder.writeBody("", 0); // the end of the headers
    FileSender::start(responder.socket(), std::move(file), first, length);
}

void sendBytes(QHttpServerResponder &responder, const QByteArray &body, const QByteArray &mime, qint64 throttle)
{
    // A throttle of zero or less sends the bytes in one write.
    if (throttle <= 0) {
        responder.write(body, mime);
        return;
    }
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    sendThrottled(responder, std::move(buffer), body.size(), mime, throttle);
}

} // namespace

QByteArray DemoDownloads::setupScript(qint32 id, qint32 version)
{
    // The icon's Base64 is cut into 76-character lines, and the final newline is chopped because
    // the template already puts one before the ICON delimiter.
    QByteArray script(SetupTemplate);
    script.replace("%ID%", QByteArray::number(id));
    script.replace("%VERSION%", QByteArray::number(version));
    const QByteArray icon = gameIcon(id).toBase64();
    QByteArray lines;
    for (qsizetype at = 0; at < icon.size(); at += 76)
        lines += icon.mid(at, 76) + '\n';
    lines.chop(1);
    script.replace("%ICON%", lines);
    return script;
}

QByteArray DemoDownloads::updaterScript()
{
    return QByteArray(UpdaterText);
}

QByteArray DemoDownloads::gameIcon(qint32 id)
{
    // 24-bit BMP: a 14-byte file header and 40-byte info header make the 54-byte pixel offset, and
    // 96-byte rows are already a multiple of four, so no padding is needed.
    constexpr int Side = 32;
    constexpr int RowBytes = Side * 3;
    constexpr int Offset = 54;
    static const quint32 Colours[] = {0xd9482b, 0x2b7bd9, 0x2fa84f, 0xc78a12, 0x8c3fc0, 0x1a9c9c, 0xc0395e};
    // Casting to quint32 keeps a negative id's index inside the table.
    const quint32 colour = Colours[quint32(id) % std::size(Colours)];
    QByteArray bmp(Offset + RowBytes * Side, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    putLe(bmp, 2, quint32(bmp.size()), 4);
    putLe(bmp, 10, Offset, 4);
    putLe(bmp, 14, 40, 4);
    putLe(bmp, 18, Side, 4);
    putLe(bmp, 22, Side, 4);
    putLe(bmp, 26, 1, 2);
    putLe(bmp, 28, 24, 2);
    putLe(bmp, 34, quint32(RowBytes * Side), 4);
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            quint32 pixel = colour;
            const bool border = x < 2 || y < 2 || x >= Side - 2 || y >= Side - 2;
            const int dx = x - Side / 2, dy = y - Side / 2;
            // A white disc with the game's number of dots, like a die.
            const bool disc = dx * dx + dy * dy <= 11 * 11;
            if (border)
                pixel = 0x303030;
            else if (disc)
                pixel = 0xffffff;
            // One to six dots, id modulo 6 plus one, in up to two rows of three set 6 pixels
            // apart, each a radius-2 disc in the game's colour over the white.
            const int dots = int(quint32(id) % 6) + 1;
            for (int d = 0; d < dots; ++d) {
                const int cx = Side / 2 + (d % 3 - 1) * 6, cy = Side / 2 + (d / 3) * 6 - 3;
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 4)
                    pixel = colour;
            }
            // With a positive height BMP rows are stored bottom-up, and each pixel is written
            // blue, green, red.
            const int at = Offset + (Side - 1 - y) * RowBytes + x * 3;
            bmp[at] = char(pixel & 0xff);
            bmp[at + 1] = char((pixel >> 8) & 0xff);
            bmp[at + 2] = char((pixel >> 16) & 0xff);
        }
    }
    return bmp;
}

QByteArray DemoDownloads::updateBody(const QString &updateFile) const
{
    QFile file(updateFile);
    // A missing or unreadable update file falls back to the built-in updater script.
    if (file.open(QIODevice::ReadOnly))
        return file.readAll();
    return updaterScript();
}

bool DemoDownloads::serve(const QString &sitePath, const QString &localFile, QHttpServerResponder &responder,
                          const DownloadRequest &asked) const
{
    // False means nothing was written for this request.
    if (!sitePath.startsWith(QLatin1String("/down/")))
        return false;
    const qint64 throttle = m_throttle;
    if (!localFile.isEmpty()) {
        auto file = std::make_unique<QFile>(localFile);
        // An unopenable local file is reported as not served, with nothing written.
        if (!file->open(QIODevice::ReadOnly))
            return false;
        sendFile(responder, sitePath, std::move(file), QByteArrayLiteral("application/octet-stream"), throttle, asked);
        return true;
    }
    QByteArray body;
    if (sitePath == QLatin1String("/down/tavrinhub.exe")) {
        body = updaterScript();
        qCInfo(lcPortal).noquote() << "web: demo client updater";
    } else {
        // Matches /down/setup/<id>.sh, <id>.exe and <id>.x64.exe; .x64.sh is refused below.
        // /down/setup/-7.x64.exe is game -7, Windows, 64-bit.
        static const QRegularExpression setupPath(QStringLiteral("^/down/setup/(-?\\d+)(\\.x64)?\\.(sh|exe)$"));
        const QRegularExpressionMatch match = setupPath.match(sitePath);
        bool ok = false;
        // An id outside qint32 leaves ok false, and without game data nothing is served either.
        const qint32 id = match.hasMatch() ? match.captured(1).toInt(&ok) : 0;
        if (!ok || !m_data)
            return false;
        const bool windows = match.captured(3) == QLatin1String("exe");
        const WindowsDemo::Arch arch = match.captured(2).isEmpty() ? WindowsDemo::Arch::X86 : WindowsDemo::Arch::X64;
        if (!windows && arch == WindowsDemo::Arch::X64)
            return false;
        for (const GameEntry &game : m_data->games) {
            if (game.id == id) {
                // Only the first game with this id is used, and its version goes into the setup.
                body = windows ? WindowsDemo::setupProgram(m_windowsDemoDir, id, game.version, arch)
                               : setupScript(id, game.version);
                break;
            }
        }
        // An empty body means an unknown id or a Windows setup that was not produced; the warning
        // appears only when the demo build is missing for that architecture.
        if (body.isEmpty()) {
            if (windows && !WindowsDemo::available(m_windowsDemoDir, arch))
                qCWarning(lcPortal).noquote() << "web: no demo Windows setup in" << m_windowsDemoDir
                                              << "(it is built when MinGW is installed)";
            return false;
        }
        qCInfo(lcPortal).noquote() << "web: demo" << (windows ? "Windows setup" : "setup") << "for game" << id;
    }
    // Every generated body, the Windows setup program included, goes out with the shell-script
    // MIME type.
    sendBytes(responder, body, QByteArrayLiteral("application/x-sh"), throttle);
    return true;
}

// m_perTick is the bytes per 100 ms tick, at least one: 50000 bytes a second gives 5000 per tick,
// and 5 gives 1.
ThrottledBody::ThrottledBody(std::unique_ptr<QIODevice> source, qint64 size, qint64 bytesPerSecond)
    : m_source(std::move(source))
    , m_remaining(size)
    , m_perTick(std::max<qint64>(1, bytesPerSecond * TickMs / 1000))
    , m_timer(new QTimer(this))
{
    // A source passed in closed is opened read-only, and this device opens read-only so readers
    // accept it.
    if (!m_source->isOpen())
        m_source->open(QIODevice::ReadOnly);
    open(QIODevice::ReadOnly);
    // Without a throttle the whole remainder is allowed at once, and readyRead is deferred to the
    // event loop so a reader connected after construction still receives it.
    if (bytesPerSecond <= 0) {
        m_allowance = m_remaining;
        QTimer::singleShot(0, this, &QIODevice::readyRead);
        return;
    }
    m_timer->setInterval(TickMs);
    // Each tick adds a full allowance even if earlier allowance is unread; the timer stops on the
    // first tick after everything has been read.
    QObject::connect(m_timer, &QTimer::timeout, this, [this] {
        m_allowance += m_perTick;
        if (m_remaining <= 0)
            m_timer->stop();
        emit readyRead();
    });
    m_timer->start();
}

ThrottledBody::~ThrottledBody() = default;

qint64 ThrottledBody::bytesAvailable() const
{
    // Only what the allowance lets out now, plus QIODevice's own buffer, so a writer polling this
    // sees the throttle.
    return std::min(m_allowance, m_remaining) + QIODevice::bytesAvailable();
}

bool ThrottledBody::atEnd() const
{
    return m_remaining <= 0 && QIODevice::bytesAvailable() == 0;
}

qint64 ThrottledBody::readData(char *data, qint64 maxSize)
{
    // A zero return means wait for the next tick, not the end of data.
    const qint64 wanted = std::min({maxSize, m_allowance, m_remaining});
    if (wanted <= 0)
        return 0;
    const qint64 got = m_source->read(data, wanted);
    if (got <= 0) {
        // The source ran dry early: the client sees a short body.
        m_remaining = 0;
        return got < 0 ? -1 : 0;
    }
    // Both counters drop by what was actually read, so a short read leaves the rest for the next
    // call.
    m_allowance -= got;
    m_remaining -= got;
    return got;
}
