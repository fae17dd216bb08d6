#pragma once

// The message boxes as a test sees them: each one recorded, every question
// answered with `answer`.

#include "ui/dialogs.h"

#include <QList>
#include <QString>

namespace TestKit {

class RecordingDialogs : public Dialogs
{
public:
    struct Box
    {
        QString caption;
        QString text;
        BoxIcon icon;
    };
    QList<Box> boxes;
    bool answer = false;

    void message(const QString &caption, const QString &text, BoxIcon icon) override
    {
        boxes.append({caption, text, icon});
    }
    bool askYesNo(const QString &caption, const QString &text) override
    {
        boxes.append({caption, text, BoxIcon::Question});
        return answer;
    }
};

} // namespace TestKit
