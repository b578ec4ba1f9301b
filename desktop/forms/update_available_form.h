#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QTextBrowser>

#include <memory>
#include <string>

#include "desktop/hyperlink.h"
#include "desktop/update_transport.h"
#include "platform/background_jobs.h"

class QLabel;
class QPushButton;

namespace quillet {

class TQlHTTP;
class IQlProxySettings;
class TBusyCursor;

// Release notes come from the network: shown without script, and nothing they
// refer to (pictures, style sheets) is fetched.
class TQlNotesBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TQlNotesBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
};

// The offer of a newer version: Yes downloads and installs it, No leaves it;
// More Info unfolds the release notes below the buttons.
class TFrmUpdateAvailable : public QDialog {
    Q_OBJECT
public:
    // The release notes are fetched from the update service of config, through
    // the proxy of proxySettings; their links open through links.
    TFrmUpdateAvailable(QWidget* owner, const QString& releaseNotesURL, const QString& versionName,
                        TQlUpdateServiceConfig config, std::shared_ptr<IQlProxySettings> proxySettings,
                        const TQlLinkServices& links);
    ~TFrmUpdateAvailable() override;

    QLabel* lblVersion = nullptr;
    QPushButton* btnMoreInfo = nullptr;
    QPushButton* btnYes = nullptr;
    QPushButton* btnNo = nullptr;
    TQlNotesBrowser* WB = nullptr;

    const QString ReleaseNotesURL;
    bool Expanded() const { return m_expanded; }
    bool NotesShown() const { return m_notesShown; }

    void SetExpanded(bool on);
    // Loads the release notes the first time only.
    void ShowReleaseNotes();

signals:
    void ReleaseNotesShown(bool loaded);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void btnMoreInfoClick();
    void NotesLoaded(bool ok, const QByteArray& body);
    void ArrangeControls();
    int BrowserTop() const;
    void EndLoading();

    bool m_expanded = true;  // so the constructor's collapse takes effect
    bool m_notesShown = false;
    int m_browserHeight;
    // Fetches the release notes off the user-interface thread.
    TQlUpdateServiceConfig m_config;
    std::shared_ptr<IQlProxySettings> m_proxySettings;
    TQlLinkServices m_links;
    std::shared_ptr<platform::BackgroundJob> m_loader;
    std::unique_ptr<TBusyCursor> m_busy;  // while the notes load
};

}  // namespace quillet
