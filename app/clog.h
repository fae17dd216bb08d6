#pragma once

// The process-wide debug log. The client keeps no log: writing does nothing,
// and the calls stay where a trace would help whoever debugs the client.
class CLog
{
public:
    static CLog &Instance()
    {
        static CLog log;
        return log;
    }

    [[gnu::format(printf, 2, 3)]] void Write(const char *, ...) {}
};
