// SPDX-License-Identifier: GPL-3.0-or-later
// Filter and sort of the entry/exit view at a site's size, against std::sort of as many ints in
// the same run.
//
// Two figures each. "model": AttendanceModel alone over the station's list (a filter entry set
// with setFilterText, a header click's new sort key set with setSortKeys), no view attached.
// "window": the real station window on the same database: a mouse click on the column's header
// label (QTest, as a user clicks it) or a filter text typed into the header's filter editor and
// confirmed with Return, timed until the click or Return is handled and the records view has
// painted again. Every column the view shows is clicked (another shown column first, so each
// click sorts anew), then clicked again (its order turned); the filter is a card number (PDKSNO)
// applied and cleared in turn. The window's figures have a target of 100 ms each.
#include "Bench.h"
#include "DataGenerator.h"
#include "Measure.h"

#include "AttendanceDataSet.h"
#include "AttendanceGridView.h"
#include "AttendanceModel.h"
#include "ErrorReporter.h"
#include "FilterDropDown.h"
#include "GridHeader.h"
#include "Main.h"
#include "Startup.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace Bench {

namespace {

class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

QString columnName(int column)
{
    switch (column) {
    case AttendanceDataSet::SICILID:
        return QStringLiteral("SICILID (number)");
    case AttendanceDataSet::TARIH:
        return QStringLiteral("TARIH (date)");
    case AttendanceDataSet::SAAT:
        return QStringLiteral("SAAT (time)");
    case AttendanceDataSet::PERSONEL:
        return QStringLiteral("PERSONEL (text)");
    case AttendanceDataSet::TIP:
        return QStringLiteral("TIP (text)");
    case AttendanceDataSet::ACIKLAMA:
        return QStringLiteral("ACIKLAMA (text)");
    case AttendanceDataSet::PSGIRISID:
        return QStringLiteral("PSGIRISID (number)");
    case AttendanceDataSet::PDKSNO:
        return QStringLiteral("PDKSNO (text)");
    case AttendanceDataSet::MAKINENO:
        return QStringLiteral("MAKINENO (number)");
    case AttendanceDataSet::SEKLI:
        return QStringLiteral("SEKLI (number)");
    default:
        return QString::number(column);
    }
}

constexpr double TargetMs = 100;

} // namespace

int filterSort(const Options &options)
{
    const Database database = Database::parse(options.value(QStringLiteral("db")));
    const QString size = options.value(QStringLiteral("size"));
    const int runs = options.number(QStringLiteral("runs"), 5);
    const QString backend = database.backendName();
    const QString card = DataGenerator::staff().front().pdksNo;

    QStringList errors;
    QTemporaryDir dir;
    std::unique_ptr<TFMain> window = startWindow(database, dir.path(), errors);
    AttendanceDataSet *list = window->tGirisCikis;
    const int rows = list->recordCount();
    AttendanceGridView *view = window->DBG;
    GridHeader *header = view->gridHeader();
    // The columns the view shows, in their order; a header click sorts on any of them.
    std::vector<int> shownColumns;
    for (int column = 0; column < header->count(); ++column) {
        if (!header->isSectionHidden(column))
            shownColumns.push_back(column);
    }
    if (shownColumns.size() < 2)
        throw std::runtime_error("the records view shows fewer than two columns");
    auto otherColumn = [&](int column) {
        return column == shownColumns.front() ? shownColumns.back() : shownColumns.front();
    };

    // Baseline: std::sort of as many random ints.
    std::vector<double> intSort;
    {
        DataGenerator::Random random(0x5087ull);
        std::vector<int> values(static_cast<size_t>(rows));
        for (int run = 0; run < runs; ++run) {
            for (int &value : values)
                value = int(random.next());
            const auto start = Measure::Clock::now();
            std::sort(values.begin(), values.end());
            intSort.push_back(Measure::msBetween(start, Measure::Clock::now()));
        }
    }
    const double intSortMs = Measure::median(intSort);
    const QString baseline =
        Measure::ms(intSortMs) + QStringLiteral(" (std::sort of %1 ints)").arg(rows);
    const QString sizeText = QStringLiteral("%1 rows").arg(size);
    auto report = [&](const QString &figure, const std::vector<double> &samples, bool target) {
        const double value = Measure::median(samples);
        Measure::Row row{figure,   sizeText,
                         backend,  Measure::ms(value),
                         baseline, Measure::ratio(value, intSortMs)};
        if (target) {
            row.target = QStringLiteral("< %1 ms").arg(TargetMs);
            row.met = Measure::met(value < TargetMs);
        }
        Measure::print(row);
        Measure::note("%s: median %.1f ms, max %.1f ms", qPrintable(figure), value,
                      Measure::percentile(samples, 100));
    };

    // The model alone.
    {
        AttendanceModel model(list);
        model.setSortKeys({{AttendanceDataSet::TARIH, Qt::DescendingOrder},
                           {AttendanceDataSet::SAAT, Qt::DescendingOrder},
                           {AttendanceDataSet::PERSONEL, Qt::AscendingOrder}});
        std::vector<double> apply, clear;
        for (int run = 0; run < runs; ++run) {
            auto start = Measure::Clock::now();
            model.setFilterText(AttendanceDataSet::PDKSNO, card);
            apply.push_back(Measure::msBetween(start, Measure::Clock::now()));
            if (model.rowCount() == 0 || model.rowCount() == rows)
                throw std::runtime_error("the filter did not filter");
            start = Measure::Clock::now();
            model.setFilterText(AttendanceDataSet::PDKSNO, QString());
            clear.push_back(Measure::msBetween(start, Measure::Clock::now()));
        }
        report(QStringLiteral("Filter PDKSNO = card, applied (model)"), apply, false);
        report(QStringLiteral("Filter removed (model)"), clear, false);
        // What a header's filter drop-down lists: the column's distinct values.
        for (const int column : shownColumns) {
            std::vector<double> samples;
            for (int run = 0; run < runs; ++run) {
                const auto start = Measure::Clock::now();
                const QStringList values = model.filterValues(column);
                samples.push_back(Measure::msBetween(start, Measure::Clock::now()));
                if (values.isEmpty())
                    throw std::runtime_error("the column offers no filter values");
            }
            report(QStringLiteral("Filter drop-down values of %1 (model)").arg(columnName(column)),
                   samples, false);
        }
        for (const int column : shownColumns) {
            std::vector<double> samples;
            for (int run = 0; run < runs; ++run) {
                // Another key first, so that each run sorts anew.
                model.setSortKeys({{otherColumn(column), Qt::AscendingOrder}});
                const auto start = Measure::Clock::now();
                model.setSortKeys({{column, Qt::AscendingOrder}});
                samples.push_back(Measure::msBetween(start, Measure::Clock::now()));
            }
            report(QStringLiteral("Header-click sort on %1 (model)").arg(columnName(column)),
                   samples, false);
        }
    }

    // The window: real clicks and typing, until the records view has painted again.
    PaintCounter painted(view->viewport());
    auto untilPainted = [&](const std::function<void()> &action) {
        QCoreApplication::processEvents();
        painted.paints = 0;
        const auto start = Measure::Clock::now();
        action();
        for (int i = 0; painted.paints == 0 && i < 100; ++i)
            QCoreApplication::processEvents();
        if (painted.paints == 0)
            view->viewport()->repaint();
        return Measure::msBetween(start, Measure::Clock::now());
    };
    auto click = [&](int column) {
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->viewport()->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    QLineEdit *filter = header->filterEditor(AttendanceDataSet::PDKSNO);
    if (!filter)
        throw std::runtime_error("the view has no PDKSNO filter editor");
    auto typeFilter = [&](const QString &text) {
        filter->setFocus();
        filter->setText(text);
        QTest::keyClick(filter, Qt::Key_Return);
    };
    {
        std::vector<double> apply, clear;
        for (int run = 0; run < runs; ++run) {
            apply.push_back(untilPainted([&] { typeFilter(card); }));
            if (view->attendanceModel()->rowCount() == rows ||
                !view->attendanceModel()->isFiltered())
                throw std::runtime_error("the filter editor did not filter");
            clear.push_back(untilPainted([&] { typeFilter(QString()); }));
        }
        report(QStringLiteral("Filter PDKSNO = card, typed + Return (window, painted)"), apply,
               true);
        report(QStringLiteral("Filter removed (window, painted)"), clear, true);
        view->setFocus();
    }
    {
        // The PDKSNO header's drop-down button clicked, then the card chosen from its list.
        FilterDropDown *dropDown = header->filterDropDown();
        std::vector<double> open, choose;
        for (int run = 0; run < runs; ++run) {
            const QRect button = header->filterButtonRect(AttendanceDataSet::PDKSNO);
            open.push_back(untilPainted([&] {
                QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, button.center());
            }));
            const QModelIndexList found = dropDown->list()->model()->match(
                dropDown->list()->model()->index(0, 0), Qt::DisplayRole, card, 1, Qt::MatchExactly);
            if (!dropDown->isVisible() || found.isEmpty())
                throw std::runtime_error("the filter drop-down does not offer the card");
            const QPoint at = dropDown->list()->visualRect(found.front()).center();
            choose.push_back(untilPainted(
                [&] { QTest::mouseClick(dropDown->list()->viewport(), Qt::LeftButton, {}, at); }));
            if (!view->attendanceModel()->isFiltered())
                throw std::runtime_error("the drop-down did not filter");
            view->clearFilter();
        }
        report(QStringLiteral("Filter drop-down of PDKSNO opened (window, painted)"), open, true);
        report(QStringLiteral("Filter PDKSNO = card, chosen in the drop-down (window, painted)"),
               choose, true);
    }
    for (const int column : shownColumns) {
        std::vector<double> first, again;
        auto sortedBy = [&](Qt::SortOrder order) {
            const auto keys = view->attendanceModel()->sortKeys();
            if (keys.size() != 1 || keys.front().column != column || keys.front().order != order)
                throw std::runtime_error("the header click did not sort");
        };
        for (int run = 0; run < runs; ++run) {
            click(otherColumn(column));
            QCoreApplication::processEvents();
            first.push_back(untilPainted([&] { click(column); }));
            sortedBy(Qt::AscendingOrder);
            again.push_back(untilPainted([&] { click(column); }));
            sortedBy(Qt::DescendingOrder);
        }
        report(QStringLiteral("Header-click sort on %1 (window, painted)").arg(columnName(column)),
               first, true);
        report(QStringLiteral("Header clicked again on %1, order turned (window, painted)")
                   .arg(columnName(column)),
               again, true);
    }
    if (!errors.isEmpty())
        throw std::runtime_error("the station reported: " +
                                 errors.join(QLatin1Char('\n')).toStdString());
    window.reset();
    ErrorReporter::setRecorder({});
    return 0;
}

} // namespace Bench
