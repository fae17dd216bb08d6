/* Setup program of the portal's demo Windows game. The portal serves it with
 * the game appended and a trailer naming the game: "TAVRDEMO", the game id,
 * its version and the size of the game, all little-endian. It copies the
 * game to C:\Games\塔凛\<id>, writes its icon beside it and records it where
 * the client looks: HKCU\Software\Tavrn\InstalledGame\<id>. No window. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

/* An 8-byte tag followed by three 32-bit fields: id, version and game size. */
#define TRAILER_SIZE 20
/* Caps the game size read from the trailer, and with it the heap allocation made for the game. */
#define MAX_GAME_SIZE (64u * 1024u * 1024u)

static unsigned le32(const unsigned char *p)
{
    /* The cast on p[3] keeps the shift by 24 in unsigned arithmetic; the lower three bytes fit in
       int after promotion. */
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned)p[3] << 24);
}

static int fail(const char *what)
{
    /* Reports GetLastError, so it must run right after the failing call. The registry branches
       feed their returned codes in through SetLastError first. */
    fprintf(stderr, "tavrin demo setup: %s (error %lu)\n", what, (unsigned long)GetLastError());
    return 1;
}

static BOOL write_file(const wchar_t *path, const void *data, DWORD size)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    BOOL ok;
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    /* A short write counts as failure, and the flush makes success mean the bytes were handed to
       the disk. */
    ok = WriteFile(file, data, size, &written, NULL) && written == size && FlushFileBuffers(file);
    CloseHandle(file);
    return ok;
}

/* A 32 x 32 icon with an alpha channel: a ring in the colours of the id. */
static DWORD make_icon(unsigned char *ico, int id)
{
    /* Sizes of the single image: a 40-byte header, 32 × 32 × 4 = 4096 pixel bytes and an AND mask
       of 32 rows of 4 bytes, so 4264 in all. Adding the 6-byte file header and the 16-byte
       directory entry gives the 4286 bytes that the ico buffer in wmain holds exactly. */
    const int side = 32;
    const DWORD pixels = side * side * 4, mask = side * 4;
    const DWORD image = 40 + pixels + mask;
    /* Each channel falls in 60..239 and depends on the id; for id 1 this gives r 127, g 191, b 89. */
    unsigned char r = (unsigned char)(60 + (id * 67) % 180), g = (unsigned char)(60 + (id * 131) % 180),
                  b = (unsigned char)(60 + (id * 29) % 180);
    unsigned char *p;
    int x, y;
    memset(ico, 0, 6 + 16 + image);
    ico[2] = 1; ico[4] = 1;                                   /* icon, one image */
    ico[6] = side; ico[7] = side; ico[10] = 1; ico[12] = 32;  /* 32 x 32, 1 plane, 32 bits */
    /* The image size is copied as raw bytes into the directory entry, which is little-endian, as
       the host is. */
    memcpy(ico + 14, &image, 4);
    ico[18] = 22;                                             /* image at offset 22 */
    p = ico + 22;
    /* The bitmap header's height is doubled to 64 because an icon's bitmap height covers the
       colour image and the mask together. */
    p[0] = 40; p[4] = side; p[8] = side * 2; p[12] = 1; p[14] = 32;
    p += 40;
    for (y = 0; y < side; ++y) {
        for (x = 0; x < side; ++x) {
            /* dx and dy are doubled offsets from the centre, so distances are in half pixels: d <
               30² is a radius of 15 pixels and d < 14² a white centre of radius 7. Pixels outside
               stay zero, fully transparent, and bytes are stored blue, green, red, alpha. */
            int dx = 2 * x - side + 1, dy = 2 * y - side + 1, d = dx * dx + dy * dy;
            unsigned char *px = p + (y * side + x) * 4;
            if (d < 30 * 30) {
                int inner = d < 14 * 14;
                px[0] = inner ? 255 : b; px[1] = inner ? 255 : g; px[2] = inner ? 255 : r; px[3] = 255;
            }
        }
    }
    return 6 + 16 + image;
}

int wmain(void)
{
    wchar_t self[MAX_PATH], folder[MAX_PATH], game[MAX_PATH], icon[MAX_PATH], key[128], version[16];
    unsigned char trailer[TRAILER_SIZE], ico[6 + 16 + 40 + 4096 + 128];
    unsigned char *body;
    HANDLE file;
    LARGE_INTEGER size, at;
    DWORD read = 0, icoSize;
    unsigned gameSize;
    int id, ver;
    HKEY hkey;
    LONG rc;

    if (!GetModuleFileNameW(NULL, self, MAX_PATH))
        return fail("cannot name its own file");
    file = CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    /* The file must be at least as long as the trailer before it can be read from the end. */
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart < TRAILER_SIZE)
        return fail("cannot read its own file");
    at.QuadPart = size.QuadPart - TRAILER_SIZE;
    if (!SetFilePointerEx(file, at, NULL, FILE_BEGIN) || !ReadFile(file, trailer, TRAILER_SIZE, &read, NULL)
        || read != TRAILER_SIZE || memcmp(trailer, "TAVRDEMO", 8) != 0)
        return fail("no game inside: download the setup from the portal");
    id = (int)le32(trailer + 8);
    ver = (int)le32(trailer + 12);
    gameSize = le32(trailer + 16);
    /* The game must fit before the trailer: a 100020-byte file allows at most 100000 bytes of
       game. A zero size is rejected as well. */
    if (gameSize == 0 || gameSize > MAX_GAME_SIZE || (LONGLONG)gameSize > size.QuadPart - TRAILER_SIZE)
        return fail("a damaged setup file");
    body = HeapAlloc(GetProcessHeap(), 0, gameSize);
    /* The game lies directly before the trailer. */
    at.QuadPart = size.QuadPart - TRAILER_SIZE - gameSize;
    if (!body || !SetFilePointerEx(file, at, NULL, FILE_BEGIN) || !ReadFile(file, body, gameSize, &read, NULL)
        || read != gameSize)
        return fail("cannot read the game");
    CloseHandle(file);

    /* Results are ignored, since an existing folder is fine; a real failure shows up when
       write_file fails. */
    CreateDirectoryW(L"C:\\Games", NULL);
    CreateDirectoryW(L"C:\\Games\\\u5854\u51db", NULL);
    swprintf(folder, MAX_PATH, L"C:\\Games\\\u5854\u51db\\%d", id);
    CreateDirectoryW(folder, NULL);
    swprintf(game, MAX_PATH, L"%ls\\game.exe", folder);
    swprintf(icon, MAX_PATH, L"%ls\\game.ico", folder);
    if (!write_file(game, body, gameSize))
        return fail("cannot write the game");
    icoSize = make_icon(ico, id);
    if (!write_file(icon, ico, icoSize))
        return fail("cannot write the icon");

    swprintf(key, 128, L"Software\\Tavrn\\InstalledGame\\%d", id);
    swprintf(version, 16, L"%d", ver);
    rc = RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, NULL, 0, KEY_SET_VALUE, NULL, &hkey, NULL);
    if (rc != ERROR_SUCCESS) {
        SetLastError((DWORD)rc);
        return fail("cannot create the registry key");
    }
    /* REG_SZ sizes are in bytes and include the terminating NUL, two bytes per wchar_t. */
    rc = RegSetValueExW(hkey, L"Version", 0, REG_SZ, (const BYTE *)version, (DWORD)((wcslen(version) + 1) * 2));
    /* Each value is written only if the previous one succeeded; the key is closed either way
       before the result is checked. */
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExW(hkey, L"GamePath", 0, REG_SZ, (const BYTE *)game, (DWORD)((wcslen(game) + 1) * 2));
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExW(hkey, L"GameIcon", 0, REG_SZ, (const BYTE *)icon, (DWORD)((wcslen(icon) + 1) * 2));
    RegCloseKey(hkey);
    if (rc != ERROR_SUCCESS) {
        SetLastError((DWORD)rc);
        return fail("cannot write the registry values");
    }
    printf("tavrin demo game %d version %d installed\n", id, ver);
    return 0;
}
