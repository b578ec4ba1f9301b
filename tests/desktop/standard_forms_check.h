#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "desktop/forms/form_services.h"
#include "desktop/forms/item_frames.h"

namespace quillet::test {

// The standard table puts the item in the row and makes a detail frame and an
// edit dialog of the given types for it.
template <typename Detail, typename Edit>
void ExpectStandardForms(TQlFormServices services, const TQlItem& item, TItemFormRow wantRow) {
    const TItemFormRegistry registry = StandardItemForms(services);
    const int row = registry.RowOf(item);
    ASSERT_EQ(row, wantRow);
    std::unique_ptr<TFrmDetailBase> frame(registry.MakeDetailFrame(row, nullptr));
    std::unique_ptr<TFrmEditBase> dialog(registry.MakeEditDialog(row, nullptr));
    EXPECT_NE(dynamic_cast<Detail*>(frame.get()), nullptr);
    EXPECT_NE(dynamic_cast<Edit*>(dialog.get()), nullptr);
}

}  // namespace quillet::test
