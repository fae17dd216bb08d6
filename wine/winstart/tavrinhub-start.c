/* Starts a Windows program in the client's Wine prefix with a command line
 * given byte for byte, as CreateProcess takes it: Wine builds the line of a
 * program it starts from an argument list and quotes every argument with a
 * space, where the portal's games expect the line unquoted.
 *
 *   tavrinhub-start.exe LINE FOLDER [wait]
 *
 * LINE and FOLDER are UTF-8 in hexadecimal, so that no quoting or code page
 * on the way can change them; FOLDER may be "-" for the current one. With
 * "wait" the program's exit code is returned once it has ended (and its
 * Windows child processes, which setup and uninstall programs start). */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int hex_value(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

/* The wide text of hex-coded UTF-8; NULL when it is not that. */
static wchar_t *decode(const wchar_t *hex)
{
    size_t n = wcslen(hex), i;
    char *bytes;
    wchar_t *text;
    int length;
    if (n % 2)
        return NULL;
    bytes = malloc(n / 2 + 1);
    if (!bytes)
        return NULL;
    for (i = 0; i < n / 2; ++i) {
        int high = hex_value(hex[2 * i]), low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            free(bytes);
            return NULL;
        }
        bytes[i] = (char)(high * 16 + low);
    }
    bytes[n / 2] = 0;
    length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, -1, NULL, 0);
    text = length > 0 ? malloc(length * sizeof(wchar_t)) : NULL;
    if (text && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, -1, text, length) != length) {
        free(text);
        text = NULL;
    }
    free(bytes);
    return text;
}

int wmain(int argc, wchar_t **argv)
{
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    wchar_t *line, *folder = NULL;
    int wait = argc > 3 && wcscmp(argv[3], L"wait") == 0;
    HANDLE job = NULL;
    DWORD code = 0;

    if (argc < 3 || !(line = decode(argv[1]))) {
        fputs("tavrinhub-start: usage: tavrinhub-start.exe LINE FOLDER [wait] (UTF-8 in hex)\n", stderr);
        return 120;
    }
    if (wcscmp(argv[2], L"-") != 0 && !(folder = decode(argv[2]))) {
        fputs("tavrinhub-start: the folder is not UTF-8 in hex\n", stderr);
        return 120;
    }
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    if (wait) {
        /* Uninstallers copy themselves away and start the copy: the job
         * lets us wait for what the program started too. */
        job = CreateJobObjectW(NULL, NULL);
    }
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, job ? CREATE_SUSPENDED : 0, NULL, folder, &startup,
                        &process)) {
        fprintf(stderr, "tavrinhub-start: cannot start the program (Windows error %lu)\n",
                (unsigned long)GetLastError());
        return 121;
    }
    if (job) {
        if (!AssignProcessToJobObject(job, process.hProcess)) {
            CloseHandle(job);
            job = NULL;
        }
        ResumeThread(process.hThread);
    }
    CloseHandle(process.hThread);
    if (wait) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        if (job) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
            while (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, NULL)
                   && info.ActiveProcesses > 0)
                Sleep(100);
            CloseHandle(job);
        }
    }
    CloseHandle(process.hProcess);
    return (int)code;
}
