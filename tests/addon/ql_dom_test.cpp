#include <gtest/gtest.h>

#include "tests/addon/scripted_page.h"

namespace quillet::addon {
namespace {

using testing::ElementId;
using testing::MakeElement;
using testing::TScriptedPage;

TEST(ScriptedPage, UnsetCallsAnswerNotProvidedAndAreLogged) {
    TScriptedPage page;
    TQlDOM* none = nullptr;
    EXPECT_FALSE(page.GetURL(*none).has_value());
    EXPECT_FALSE(page.SubmitForm(*none, MakeElement(1)));
    page.OnGetForm = [](const TQlElement& e) -> std::optional<TQlElement> {
        return MakeElement(ElementId(e) + 1);
    };
    EXPECT_EQ(ElementId(*page.GetForm(*none, MakeElement(4))), 5);
    EXPECT_EQ(page.Calls, (std::vector<std::string>{"GetURL", "SubmitForm", "GetForm"}));
}

}  // namespace
}  // namespace quillet::addon
