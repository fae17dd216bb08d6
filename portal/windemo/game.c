/* The portal's demo Windows game: records how it was started in
 * "launches.log" beside itself (the folder it runs in, the ANSI code page it
 * was given, its arguments, the password only as its MD5), then shows a
 * small window for ten seconds. */
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>
#include <stdio.h>
#include <string.h>

static void put_utf8(FILE *f, const wchar_t *text)
{
    char buffer[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    if (n > 0)
        fputs(buffer, f);
}

static void put_md5(FILE *f, const wchar_t *text)
{
    char utf8[1024];
    BYTE digest[16];
    DWORD size = sizeof digest;
    HCRYPTPROV provider;
    HCRYPTHASH hash;
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    int i;
    if (n <= 0 || !CryptAcquireContextW(&provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return;
    if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
        if (CryptHashData(hash, (const BYTE *)utf8, (DWORD)(n - 1), 0)
            && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0))
            for (i = 0; i < 16; ++i)
                fprintf(f, "%02x", digest[i]);
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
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
    return DefWindowProcW(window, message, w, l);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR line, int show)
{
    wchar_t self[MAX_PATH], log[MAX_PATH], folder[MAX_PATH], text[512];
    wchar_t *slash;
    int argc = 0, i;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    FILE *f;
    SYSTEMTIME now;
    WNDCLASSW wc;
    HWND window;
    MSG msg;
    (void)previous; (void)line;

    GetModuleFileNameW(NULL, self, MAX_PATH);
    wcscpy(log, self);
    slash = wcsrchr(log, L'\\');
    wcscpy(slash ? slash + 1 : log, L"launches.log");
    GetCurrentDirectoryW(MAX_PATH, folder);
    GetLocalTime(&now);
    f = _wfopen(log, L"ab");
    if (f) {
        fprintf(f, "started %04d-%02d-%02d %02d:%02d:%02d\n", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
        fputs("folder=", f);
        put_utf8(f, folder);
        fprintf(f, "\ncodepage=%u\nargc=%d\n", GetACP(), argc > 0 ? argc - 1 : 0);
        for (i = 1; argv && i < argc; ++i) {
            if (i == 3) {
                fputs("arg3.md5=", f);
                put_md5(f, argv[i]);
            } else {
                fprintf(f, "arg%d=", i);
                put_utf8(f, argv[i]);
            }
            fputc('\n', f);
        }
        fputs("end\n", f);
        fclose(f);
    }

    swprintf(text, 512, L"\u5854\u51db\u6f14\u793a\u6e38\u620f\n%ls %ls", argc > 2 ? argv[2] : L"",
             argc > 4 ? argv[4] : L"");
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = L"TavrinDemoGame";
    if (!RegisterClassW(&wc))
        return 0;
    window = CreateWindowW(L"TavrinDemoGame", L"\u5854\u51db\u6f14\u793a\u6e38\u620f", WS_OVERLAPPEDWINDOW,
                           CW_USEDEFAULT, CW_USEDEFAULT, 320, 120, NULL, NULL, instance, NULL);
    if (!window)
        return 0;
    CreateWindowW(L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_CENTER, 10, 20, 290, 50, window, NULL, instance, NULL);
    ShowWindow(window, show);
    SetTimer(window, 1, 10000, NULL);
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    LocalFree(argv);
    return 0;
}
