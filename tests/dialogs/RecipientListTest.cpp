#include "dialogs/DialogTestSupport.h"
#include "dialogs/clsRecipientList.h"
#include "foundation/clsXml.h"
#include "foundation/ui/DialogTexts.h"

#include <QPushButton>

#include <functional>
#include <ostream>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

// The address list as the session holds it: the address book's document, parsed.
NestedList addressList(const std::vector<QStringList>& picks)
{
    clsXml xml;
    xml.strXml.clear();
    // A pick is three strings in column order: type with its trailing space, name, address. A
    // shorter list would fail in at().
    for (const QStringList& p : picks)
        xml.AddAddress(p.at(0), p.at(1), p.at(2));
    xml.CloseAddressList();
    return xml.XmlToCollection(xml.strXml);
}

struct FillCase {
    const char* name;
    // A function rather than a finished list, so the XML is built and parsed inside the running
    // test and not while the parameters are being registered.
    std::function<NestedList()> entries;
    std::vector<QStringList> rows;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the raw
// bytes of the struct.
void PrintTo(const FillCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecipientListTest : public test::DialogTest, public ::testing::WithParamInterface<FillCase> { };

TEST_P(RecipientListTest, OneRowPerEntryUnderTheHeaders)
{
    const FillCase& c = GetParam();
    m_seams.dialogs->queue([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), test::keyText("LBL_RECIPIENT_LIST_CAPTION"));
        auto* grid = test::control<QTableWidget>(d, "FlexEmailProperties");
        EXPECT_EQ(test::headerTexts(grid),
            (QStringList{test::keyText("EMAIL_COL_0_HEADER"), test::keyText("EMAIL_COL_1_HEADER"),
                test::keyText("EMAIL_COL_2_HEADER")}));
        // The widths of the layout are the least; the texts may widen a column.
        EXPECT_GE(grid->columnWidth(0), 560 * grid->logicalDpiX() / 1440);
        // The layout counts in 1/1440 inch. At 96 dpi the integer division gives 2000 * 96 / 1440
        // = 133 pixels here and 37 for the 560 of the first column.
        EXPECT_GE(grid->columnWidth(1), 2000 * grid->logicalDpiX() / 1440);
        // A wrong count leaves the callback at once, so the loop below cannot index past the
        // expected rows.
        ASSERT_EQ(grid->rowCount(), static_cast<int>(c.rows.size()));
        for (int r = 0; r < grid->rowCount(); ++r) {
            EXPECT_EQ(test::rowTexts(grid, r), c.rows[r]) << "row " << r;
            EXPECT_EQ(grid->item(r, 2)->toolTip(), c.rows[r].at(2));
        }
        auto* close = test::control<QPushButton>(d, "cmdClose");
        EXPECT_EQ(ui::withoutMnemonic(close->text()), test::keyText("BTN_CLOSE"));
        test::click(d, "cmdClose");
        EXPECT_FALSE(d.isVisible());
    });
    clsRecipientList viewer;
    viewer.ShowDialog(2000, 3000, 2, c.entries());
    EXPECT_EQ(m_seams.dialogs->ran, QStringList{u"frmRecipientList"_s});
}

INSTANTIATE_TEST_SUITE_P(Entries, RecipientListTest,
    ::testing::Values(FillCase{"OneEntry",
                          [] {
                              return addressList({{u"To "_s, u"Anna Berg"_s, u"anna@dorn.example"_s}});
                          },
                          {{u"To "_s, u"Anna Berg"_s, u"anna@dorn.example"_s}}},
        FillCase{"EmptyNameAndEscapedName",
            [] {
                // The null name must come out as an empty cell; QString compares null and empty as
                // equal. The second name holds &, < and >, so it only matches if escaping and
                // parsing undo each other.
                return addressList({{u"Cc "_s, QString(), u"ben@dorn.example"_s},
                    {u"Bcc "_s, u"Smith & Sons <Sales>"_s, u"sales@smith.example"_s}});
            },
            {{u"Cc "_s, QString(), u"ben@dorn.example"_s},
                {u"Bcc "_s, u"Smith & Sons <Sales>"_s, u"sales@smith.example"_s}}},
        // An entry that is not an address stops the filling; the rows before it stay.
        FillCase{"BrokenEntryStopsTheFilling",
            [] {
                NestedList list = addressList({{u"To "_s, u"Anna Berg"_s, u"anna@dorn.example"_s},
                    {u"To "_s, u"Cleo"_s, u"cleo@dorn.example"_s}});
                // Cleo's entry is sound, yet her row is missing from the expected ones: filling
                // ends at the plain string instead of skipping it.
                list.insert(2, u"not an entry"_s);
                return list;
            },
            {{u"To "_s, u"Anna Berg"_s, u"anna@dorn.example"_s}}}),
    test::CaseName());

} // namespace
