#pragma once

#include <QString>

// Message boxes behind an interface, so that logic that reports to the user
// runs in tests without a window.
enum class BoxIcon { None, Information, Warning, Error, Question };

class Dialogs
{
public:
    virtual ~Dialogs() = default;
    // A box with an OK button; returns when the user has closed it.
    virtual void message(const QString &caption, const QString &text, BoxIcon icon) = 0;
    // A Yes/No box with the question icon; true for Yes.
    virtual bool askYesNo(const QString &caption, const QString &text) = 0;
};
