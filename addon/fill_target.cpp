/*
 * Chooses which form on a page a saved login may fill, and decides for each field whether a value
 * may go there. ChooseTargetForm sorts the page's fields into groups, one per form plus one for
 * fields outside any form, and notes per group whether it holds a usable password, a visible one,
 * a sign-in one and visible text. With no password anywhere it looks for a user-name-only step;
 * otherwise it takes a visible sign-in group, else a hidden one when nothing on the page is
 * visible, else it explains the refusal. TakesPassword and TakesOther then admit only fields of
 * the chosen group.
 */
#include "addon/fill_target.h"

#include <QString>
#include <QUrl>
#include <optional>

#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/net/domain.h"

namespace quillet::addon {

namespace {

// Gives nullopt only when the address itself does not parse; otherwise it is resolved against the
// page's base, so a relative action such as "/login" takes the page's scheme and host.
std::optional<QUrl> Resolved(const std::u16string& address, const std::u16string& base) {
    const QUrl url(platform::ToQString(address));
    if (!url.isValid())
        return std::nullopt;
    return QUrl(platform::ToQString(base)).resolved(url);
}

// A "javascript:" action runs a script on the page instead of sending anywhere, so such a form
// counts as staying on the site.
bool StaysOnPage(const QUrl& url) {
    return url.scheme().compare(QStringLiteral("javascript"), Qt::CaseInsensitive) == 0;
}

bool WebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QStringLiteral("https") || scheme == QStringLiteral("http");
}

// Facts of one form (or the fields outside any), gathered from its fields.
struct TGroup {
    bool Password = false;      // a password field that is no trap
    bool SeenPassword = false;  // one a person sees
    bool SignIn = false;        // one that is not a new password (a sign-up asks only for new ones)
    bool SeenText = false;      // a text field a person sees
};

}  // namespace

bool IsPasswordField(const TQlFillField& field) {
    return field.Kind == fkPassword || (field.Kind == fkText && field.Purpose.Masked);
}

// Checks run in this order: an empty action sends to the page itself; an unparsable or non-web
// address is refused; the page's own domain is accepted. Another domain is accepted only when the
// saved action resolves to that same domain. For example, a page on a.example, an action on
// auth.other and a saved action on auth.other give true.
bool SendsToSite(const std::u16string& action, const std::u16string& pageUrl,
                 const std::u16string& savedAction) {
    if (action.empty())
        return true;
    const std::optional<QUrl> to = Resolved(action, pageUrl);
    if (!to)
        return false;
    if (StaysOnPage(*to))
        return true;
    if (!WebAddress(*to))
        return false;
    const std::u16string where = DomainOfURL(to->toString().toStdU16String());
    if (where.empty())
        return false;
    if (platform::SameTextUnicodeFolded(where, DomainOfURL(pageUrl)))
        return true;
    if (savedAction.empty())
        return false;
    const std::optional<QUrl> saved = Resolved(savedAction, pageUrl);
    return saved && WebAddress(*saved) &&
           platform::SameTextUnicodeFolded(where, DomainOfURL(saved->toString().toStdU16String()));
}

bool IsSavedForm(const TQlFormInfo& saved, const TQlFormInfo& page) {
    if (!saved.ID.empty())
        return saved.ID == page.ID;
    if (!saved.Name.empty())
        return saved.Name == page.Name;
    if (!saved.Action.empty())
        return saved.Action == page.Action;
    return false;
}

int SavedFormRank(const TQlFormInfo& saved, const TQlFormInfo& page) {
    if (IsSavedForm(saved, page))
        return 2;
    // The saved action without its last part ("/session?next=..." gives "/session").
    std::u16string stem = saved.Action;
    const std::size_t cut = stem.find_last_of(u"/?");
    if (cut != std::u16string::npos)
        stem.erase(cut);
    if (!stem.empty() && page.Action.size() >= stem.size() &&
        platform::SameTextUnicodeFolded(page.Action.substr(0, stem.size()), stem))
        return 1;
    return 0;
}

TQlFillTarget ChooseTargetForm(const TQlFillPage& page, const TQlFormInfo& savedForm) {
    // Group g of the vector is form g - 1: slot 0 holds the fields outside any form.
    const auto slot = [&](int group) { return static_cast<std::size_t>(group + 1); };
    // One slot more than there are forms, because slot 0 holds group -1.
    std::vector<TGroup> groups(page.Forms.size() + 1);
    bool anySeen = false;
    bool anyPassword = false;
    for (const TQlFillField& f : page.Fields) {
        // A field naming a group outside the page's forms is skipped, so it can never make a form
        // eligible.
        if (f.Group < -1 || slot(f.Group) >= groups.size())
            continue;
        TGroup& g = groups[slot(f.Group)];
        // A trap field counts as unseen, even when it is marked as seen.
        const bool seen = f.Purpose.Seen && !f.Purpose.Trap;
        if (IsPasswordField(f) && !f.Purpose.Trap) {
            anyPassword = true;
            g.Password = true;
            g.SeenPassword = g.SeenPassword || seen;
            // A group whose passwords are all new passwords stays false here, which marks it as
            // sign-up only.
            g.SignIn = g.SignIn || !f.Purpose.NewPassword;
        } else if (f.Kind == fkText && seen) {
            g.SeenText = true;
        }
        // Both visible text and visible passwords count, so a page with any visible field never
        // falls back to a hidden form.
        anySeen = anySeen || ((f.Kind == fkText || IsPasswordField(f)) && seen);
    }

    const auto formOf = [&](int group) -> const TQlFillForm* {
        return group < 0 ? nullptr : &page.Forms[static_cast<std::size_t>(group)];
    };
    const auto sendsHere = [&](int group) {
        const TQlFillForm* form = formOf(group);
        return !form || SendsToSite(form->Info.Action, page.Url, savedForm.Action);
    };
    const auto savedRank = [&](int group) {
        const TQlFillForm* form = formOf(group);
        return form ? SavedFormRank(savedForm, form->Info) : 0;
    };
    const auto target = [&](int group, bool hidden) {
        TQlFillTarget t;
        t.Found = TQlTargetFound::tfForm;
        t.Group = group;
        t.Hidden = hidden;
        t.HasPassword = groups[slot(group)].Password;
        if (const TQlFillForm* form = formOf(group)) {
            // A form without an action sends to the page itself: a script's
            // form, as a rule, whose method no one set (the agent keeps such
            // a form from going out by GET with a password).
            const std::optional<QUrl> action = Resolved(form->Info.Action, page.Url);
            // The fragment is dropped on both sides, so a GET action of "page#x" on "page" still
            // counts as staying on the page.
            const QUrl here = QUrl(platform::ToQString(page.Url)).adjusted(QUrl::RemoveFragment);
            t.ByGet = platform::SameTextUnicodeFolded(form->Info.Method, u"get") && action &&
                      !StaysOnPage(*action) && action->adjusted(QUrl::RemoveFragment) != here;
        }
        return t;
    };
    // The saved form where it qualifies, else the first that does.
    const auto pick = [&](auto&& qualifies) -> std::optional<int> {
        std::optional<int> best;
        int bestRank = -1;
        // A rank has to beat the best so far, so among equal ranks the first group wins, and the
        // fields outside any form come first.
        for (int group = -1; group < static_cast<int>(page.Forms.size()); ++group) {
            if (!qualifies(group))
                continue;
            if (const int rank = savedRank(group); rank > bestRank) {
                best = group;
                bestRank = rank;
            }
        }
        return best;
    };

    if (!anyPassword) {
        // A step that asks for the user name alone.
        if (const auto group = pick([&](int g) { return groups[slot(g)].SeenText && sendsHere(g); }))
            return target(*group, false);
        return {};
    }
    if (const auto group = pick([&](int g) {
            const TGroup& facts = groups[slot(g)];
            return facts.SeenPassword && facts.SignIn && sendsHere(g);
        }))
        return target(*group, false);
    // Only when nothing on the page is visible may a hidden sign-in group qualify; Hidden then
    // lets the field checks accept unseen fields of that group.
    if (!anySeen) {
        if (const auto group = pick([&](int g) {
                const TGroup& facts = groups[slot(g)];
                return facts.Password && facts.SignIn && sendsHere(g);
            }))
            return target(*group, true);
    }

    // The first group that would qualify but sends elsewhere ends the search with that site's
    // host. Otherwise a sign-up-only group sets tfSignUpOnly, and a page with neither keeps the
    // default Found.
    TQlFillTarget refused;
    for (int group = -1; group < static_cast<int>(page.Forms.size()); ++group) {
        const TGroup& facts = groups[slot(group)];
        if (!facts.SeenPassword && !(facts.Password && !anySeen))
            continue;
        if (facts.SignIn && !sendsHere(group)) {
            refused.Found = TQlTargetFound::tfPostsElsewhere;
            const std::optional<QUrl> action = Resolved(formOf(group)->Info.Action, page.Url);
            refused.OtherSite = action ? action->host().toStdU16String() : std::u16string();
            return refused;
        }
        if (!facts.SignIn)
            refused.Found = TQlTargetFound::tfSignUpOnly;
    }
    return refused;
}

bool TakesPassword(const TQlFillField& field, const TQlFillTarget& target) {
    // A password field qualifies only in the chosen group, when it is not a trap and not a new
    // password.
    return target.Found == TQlTargetFound::tfForm && field.Group == target.Group && IsPasswordField(field) &&
           (field.Purpose.Seen || target.Hidden) && !field.Purpose.Trap && !field.Purpose.NewPassword;
}

bool TakesOther(const TQlFillField& field, const TQlFillTarget& target) {
    return target.Found == TQlTargetFound::tfForm && field.Group == target.Group && !IsPasswordField(field) &&
           field.Kind != fkNone && (field.Purpose.Seen || target.Hidden) && !field.Purpose.Trap;
}

std::uint8_t SendChoice(const TQlFillTarget& target, bool asksNewPassword, std::uint8_t autosubmit) {
    // A form that sends by GET or asks for a new password overrides the login's own autosubmit
    // value.
    if (target.ByGet || asksNewPassword)
        return 2;
    return autosubmit;
}

std::u16string TargetRefusalText(const TQlFillTarget& target) {
    switch (target.Found) {
        case TQlTargetFound::tfForm:
            return {};
        case TQlTargetFound::tfPostsElsewhere:
            return QStringLiteral(
                       "The sign-in form on this page sends to another site (%1), so Quillet did not "
                       "fill it.")
                .arg(platform::ToQString(target.OtherSite))
                .toStdU16String();
        case TQlTargetFound::tfSignUpOnly:
            return u"This page asks for a new password. Quillet fills a saved login only into a sign-in "
                   u"form.";
        case TQlTargetFound::tfNoLoginForm:
            break;
    }
    // tfNoLoginForm, and any value not listed above, gets this general message.
    return u"Quillet found no sign-in form on this page that it can fill.";
}

}  // namespace quillet::addon
