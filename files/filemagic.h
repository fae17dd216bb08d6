#pragma once

// "TAVR1.0.1" and its NUL: the first ten bytes of both "gamesvr.tvr" and
// "user.dat". A file is taken only when its first ten bytes, short ones
// read as zero, are exactly these.
inline constexpr char FileMagic[10] = {'T', 'A', 'V', 'R', '1', '.', '0', '.', '1', '\0'};
