#pragma once

#include "addon/addon_services.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/message_beep.h"

namespace quillet::addon::testing {

// The sound of a message box in a test of the core, which shows none.
class TSilentBeep : public IQlBeep {
public:
    void Beep(TBeepType) override {}
};

// The host's services as a test hands them to a controller: the test's
// settings and dialogs (the Qt ones unless it answers them itself), and a
// clipboard and message sound of its own.
class TestServices {
public:
    explicit TestServices(TQlSettings& settings) : TestServices(settings, m_qtDialogs) {}
    TestServices(TQlSettings& settings, IQlDialogs& dialogs)
        : m_services{settings, dialogs, m_clipboard, m_beep} {}
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    operator const TQlAddonServices&() const { return m_services; }
    const TQlAddonServices& Get() const { return m_services; }
    TQlClipboard& Clipboard() { return m_clipboard; }

private:
    TQlQtDialogs m_qtDialogs;
    TQlClipboard m_clipboard;
    TSilentBeep m_beep;
    TQlAddonServices m_services;
};

// Dialogs a fixture hands over before its test decides how they answer: each
// call goes to the dialogs the test put in for the scope of a TUse, else to its
// own Qt ones.
class TDialogsSwitch : public IQlDialogs {
public:
    class TUse {
    public:
        TUse(TDialogsSwitch& owner, IQlDialogs& dialogs) : m_owner(owner), m_previous(owner.m_target) {
            owner.m_target = &dialogs;
        }
        ~TUse() { m_owner.m_target = m_previous; }
        TUse(const TUse&) = delete;
        TUse& operator=(const TUse&) = delete;

    private:
        TDialogsSwitch& m_owner;
        IQlDialogs* m_previous;
    };

    TModalResult MessageBox(QWidget* owner, TMsgDlgType type, const QString& caption, const QString& text,
                            TMsgDlgButtons buttons, TMsgDlgBtn defaultButton) override {
        return m_target->MessageBox(owner, type, caption, text, buttons, defaultButton);
    }
    bool OpenFile(QWidget* owner, TFileDialogRequest& request) override {
        return m_target->OpenFile(owner, request);
    }
    bool SaveFile(QWidget* owner, TFileDialogRequest& request) override {
        return m_target->SaveFile(owner, request);
    }
    bool SelectFolder(QWidget* owner, const QString& title, QString& folder) override {
        return m_target->SelectFolder(owner, title, folder);
    }

private:
    TQlQtDialogs m_qtDialogs;
    IQlDialogs* m_target = &m_qtDialogs;
};

}  // namespace quillet::addon::testing
