/* The portal's demo Windows game, an ANSI program as the portal's games
 * are. It records how it was started in "launches.log" beside itself: the
 * ANSI code page, its command line as an ANSI program sees it (the password
 * field masked) and the MD5 of the whole line in both of its forms, the
 * folder it runs in and its own path (ANSI bytes, in hex), then shows a
 * small window for ten seconds. */
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>
#include <string.h>

static void put_hex(FILE *f, const char *label, const void *data, size_t size)
{
    const unsigned char *p = data;
    size_t i;
    fprintf(f, "%s=", label);
    for (i = 0; i < size; ++i)
        fprintf(f, "%02x", p[i]);
    fputc('\n', f);
}

static void put_md5(FILE *f, const char *label, const void *data, DWORD size)
{
    BYTE digest[16];
    DWORD length = sizeof digest;
    HCRYPTPROV provider;
    HCRYPTHASH hash;
    if (!CryptAcquireContextW(&provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return;
    if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
        if (CryptHashData(hash, data, size, 0) && CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0))
            put_hex(f, label, digest, sizeof digest);
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
}

/* The line with the third field after the program (the password) masked:
 * the log is a file anyone with the game may read. */
static size_t masked_line(const char *line, char *out, size_t room)
{
    size_t n = strlen(line), i = 0, field = 0;
    int quoted = 0, in_program = 1;
    if (n >= room)
        n = room - 1;
    memcpy(out, line, n);
    out[n] = 0;
    for (i = 0; i < n; ++i) {
        if (in_program) {
            if (out[i] == '"')
                quoted = !quoted;
            else if (out[i] == ' ' && !quoted)
                in_program = 0;
            continue;
        }
        if (out[i] == ' ')
            ++field;
        else if (field == 2)
            out[i] = '*';
    }
    return n;
}

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_TIMER || message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR args, int show)
{
    const char *line = GetCommandLineA();
    const wchar_t *wline = GetCommandLineW();
    char self[MAX_PATH], folder[MAX_PATH], masked[1024] = "";
    wchar_t log[MAX_PATH], *slash;
    size_t length;
    FILE *f;
    WNDCLASSA wc;
    HWND window;
    MSG msg;
    (void)previous;

    /* The log's own name goes through the wide calls, so that it is found
     * whatever the code page. */
    GetModuleFileNameW(NULL, log, MAX_PATH);
    slash = wcsrchr(log, L'\\');
    wcscpy(slash ? slash + 1 : log, L"launches.log");
    GetModuleFileNameA(NULL, self, MAX_PATH);
    GetCurrentDirectoryA(MAX_PATH, folder);
    f = _wfopen(log, L"ab");
    if (f) {
        fprintf(f, "started\ncodepage=%u\n", GetACP());
        length = masked_line(line, masked, sizeof masked);
        put_hex(f, "line.masked", masked, length);
        put_md5(f, "line.md5", line, (DWORD)strlen(line));
        put_md5(f, "linew.md5", wline, (DWORD)(wcslen(wline) * sizeof(wchar_t)));
        put_hex(f, "args", args, strlen(args));
        put_hex(f, "folder", folder, strlen(folder));
        put_hex(f, "self", self, strlen(self));
        fputs("end\n", f);
        fclose(f);
    }

    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = "TavrinDemoGame";
    if (!RegisterClassA(&wc))
        return 0;
    /* "塔凛演示游戏" in code page 936, as the portal's games write their texts. */
    window = CreateWindowA("TavrinDemoGame", "\xcb\xfe\xc1\xdd\xd1\xdd\xca\xbe\xd3\xce\xcf\xb7", WS_OVERLAPPEDWINDOW,
                           CW_USEDEFAULT, CW_USEDEFAULT, 360, 120, NULL, NULL, instance, NULL);
    if (!window)
        return 0;
    CreateWindowA("STATIC", masked, WS_CHILD | WS_VISIBLE | SS_CENTER, 10, 20, 330, 50, window, NULL, instance, NULL);
    ShowWindow(window, show);
    SetTimer(window, 1, 10000, NULL);
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
