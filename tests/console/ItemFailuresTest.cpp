// The one map from item failures to messages: no code answers twice on a
// road (the second row would never be reached), every row reports a
// message of the table with the severity its number says, and the roads
// keep the differences they are specified with.
#include <gtest/gtest.h>

#include "console/ItemFailures.h"
#include "console/Messages.h"

namespace {

TEST(ItemFailures, EachCodeHasOneRowPerRoad) {
    auto const rows = qzItemFailures();
    for (size_t i = 0; i < rows.size(); ++i) {
        QzItemFailure const& a = rows[i];
        SCOPED_TRACE(a.first);
        EXPECT_LE(a.first, a.last);
        EXPECT_NE(qzMessageText(a.message), nullptr);
        EXPECT_EQ(a.report == QzFailureReport::Warning, a.message >= QzMsg::FirstWarning);
        for (size_t j = i + 1; j < rows.size(); ++j) {
            QzItemFailure const& b = rows[j];
            bool const sameRoad = (a.roads & b.roads) != 0;
            bool const overlap = a.first <= b.last && b.first <= a.last;
            EXPECT_FALSE(sameRoad && overlap) << "hides the row of " << b.first;
        }
    }
}

struct RoadCase {
    uint32_t road;
    uint32_t code;
    int message;  // 0: the road's own fallback
};

TEST(ItemFailures, TheRoadsKeepTheirDifferences) {
    RoadCase const cases[] = {
        {.road = QzItemRoad::Extract, .code = 510, .message = QzMsg::WarnNotFipsEncrypted},
        {.road = QzItemRoad::Console, .code = 510, .message = QzMsg::WarnNotFipsEncrypted},
        {.road = QzItemRoad::Item, .code = 510, .message = QzMsg::FipsArchiveNotApproved},
        {.road = QzItemRoad::Extract, .code = 54, .message = QzMsg::WarnSkippingEncrypted},
        {.road = QzItemRoad::Console, .code = 54, .message = 0},
        {.road = QzItemRoad::Item, .code = 54, .message = QzMsg::WarnSkippingEncrypted},
        {.road = QzItemRoad::Item, .code = 402, .message = QzMsg::WarnBadData},
        {.road = QzItemRoad::Extract, .code = 402, .message = 0},
        {.road = QzItemRoad::Console, .code = 203, .message = QzMsg::ExtractAborted},
        {.road = QzItemRoad::Item, .code = 203, .message = 0},
        {.road = QzItemRoad::Extract, .code = 317, .message = QzMsg::WarnCannotCreate},
        {.road = QzItemRoad::Extract, .code = 314, .message = 0},
        {.road = QzItemRoad::Extract, .code = 1002, .message = QzMsg::WarnCrcFailed},
        {.road = QzItemRoad::Console, .code = 1107, .message = QzMsg::WarnCrcFailed},
        {.road = QzItemRoad::Item, .code = 1002, .message = 0},
    };
    for (RoadCase const& c : cases) {
        SCOPED_TRACE(testing::Message() << "road " << c.road << " code " << c.code);
        QzItemFailure const* row = qzFindItemFailure(c.road, c.code);
        EXPECT_EQ(row ? row->message : 0, c.message);
    }
}

}  // namespace

// Every code the extraction driver and the readers end an item with on the
// extraction road has a message of its own, never the unknown-exception
// fallback that shows the number. (Bad and cut data, 400 to 405, and a
// local header that disagrees, 1101, are named by the progress listener's
// own rows.)
TEST(ItemFailures, EveryItemCodeOfTheConsoleIsNamed) {
    // Data the decoder refused is bad data on the console too, not a file
    // that could not be made.
    for (uint32_t code : {400u, 401u, 402u, 403u, 404u, 405u, 507u, 1002u, 1107u, 1114u, 1115u}) {
        QzItemFailure const* row = qzFindItemFailure(QzItemRoad::Console, code);
        EXPECT_TRUE(row && row->message != QzMsg::WarnCannotCreate) << code;
    }
}

TEST(ItemFailures, EveryItemCodeOfExtractionIsNamed) {
    uint32_t const codes[] = {
        4,   6,    7,    9,    11,   54,   203,  301,  303,  307,  308,  309,
        310, 311,  313,  315,  316,  317,  318,  319,  323,  324,  327,  507,
        510, 1002, 1107, 1114, 1115, 1131, 1136, 1137, 1425, 1426, 1427,
    };
    for (uint32_t code : codes) {
        QzItemFailure const* row = qzFindItemFailure(QzItemRoad::Extract, code);
        EXPECT_TRUE(row && row->message != QzMsg::WarnUnknownException) << code;
    }
}
