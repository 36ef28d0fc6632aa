// SPDX-License-Identifier: GPL-3.0-or-later
#include "Main.h"

#include "AttendanceDataSet.h"
#include "CardList.h"
#include "Clock.h"
#include "CsvExport.h"
#include "DataSource.h"
#include "EntryRecord.h"
#include "ErrorReporter.h"
#include "ExportFolder.h"
#include "Field.h"
#include "Journal.h"
#include "ListsOpening.h"
#include "MemData.h"
#include "PendingRows.h"
#include "SaveFilePrompt.h"
#include "StaffDataSet.h"
#include "StationLog.h"
#include "TADOConnection.h"
#include "Texts.h"
#include "WindowPlacement.h"

#include <QDir>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>

TFMain *FMain = nullptr;

namespace {

QString suggestedExportPath()
{
    const QString name =
        QStringLiteral("giris-cikis-%1.csv").arg(Clock::now().date().toString(Qt::ISODate));
    return QDir(defaultExportFolder()).filePath(name);
}

} // namespace

QObject *findComponent(const QObject *owner, const QString &name)
{
    if (!owner)
        return nullptr;
    for (QObject *child : owner->children()) {
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return child;
    }
    return nullptr;
}

TFMain::TFMain(const Settings &settings, QWidget *parent) : QWidget(parent), m_settings(settings)
{
    FMain = this;
    setupUi(this);
    // The window opens where it was laid out, not centred (uic keeps only a form's size), as
    // far as the screen allows.
    move(304, 233);
    keepOnScreen();
    // The task bar names the application, not the window's caption.
    setWindowIconText(ErrorReporter::applicationTitle());
    createDataComponents();
    createGridColumns();
    setupGrids();
    // The records grid has the keys from the start, its focused row marked.
    DBG->setFocus(Qt::OtherFocusReason);
    createStation();
    bindHandlers();
    // What the settings file held that the station passed over: the log tab says so too.
    for (const QString &warning : m_settings.warnings)
        appendLog(warning);
    // The records are read from now on, on threads of their own; the window is shown first, and
    // the lists open in their order from its event loop.
    m_listsOpening->startRecordsRead();
    QTimer::singleShot(0, this, [this] { openDataComponents(); });
    if (m_settings.autoConnect)
        QTimer::singleShot(0, this, [this] { m_station->connectAutomatically(); });
}

// The station stops before any part of the window goes: it runs no event loop and waits on no
// thread for long.
TFMain::~TFMain()
{
    stopForExit();
    if (FMain == this)
        FMain = nullptr;
}

// On a small screen, or at a large scale, the laid-out position would put part of the window
// (the buttons on its right) off the screen.
void TFMain::keepOnScreen()
{
    const QRect frame = frameGeometry();
    const QRect fitted = WindowPlacement::fitted(frame, screen()->availableGeometry());
    if (fitted == frame)
        return;
    const QRect client = geometry();
    const QMargins border(client.left() - frame.left(), client.top() - frame.top(),
                          frame.right() - client.right(), frame.bottom() - client.bottom());
    resize(fitted.size().shrunkBy(border));
    move(fitted.topLeft());
}

// Shown, the window knows its frame and its screen.
void TFMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        keepOnScreen();
}

void TFMain::stopForExit()
{
    if (m_station) {
        m_station->stop();
        m_station.reset();
        Timer1 = nullptr;
    }
    tGirisCikis->stopLoading();
}

bool TFMain::openingDone() const
{
    return m_listsOpening->startDone();
}

void TFMain::createDataComponents()
{
    DB = new TADOConnection(this, QStringLiteral("DB"));
    DB->setConnectionString(m_settings.connectionString);
    tKartlar = new StaffDataSet(this, QStringLiteral("tKartlar"), DB);
    tGirisCikis = new AttendanceDataSet(this, QStringLiteral("tGirisCikis"), DB, tKartlar);
    tGirisCikis->setStationMachineNo(m_settings.machineNo);
    dsGirisCikis = new DataSource(this, QStringLiteral("dsGirisCikis"), tGirisCikis);

    tGirisCikisSICILID = tGirisCikis->fieldByName(QStringLiteral("SICILID"));
    tGirisCikisTARIH = tGirisCikis->fieldByName(QStringLiteral("TARIH"));
    tGirisCikisSAAT = tGirisCikis->fieldByName(QStringLiteral("SAAT"));
    tGirisCikisPERSONEL = tGirisCikis->fieldByName(QStringLiteral("PERSONEL"));
    tGirisCikisTIP = tGirisCikis->fieldByName(QStringLiteral("TIP"));
    tGirisCikisACIKLAMA = tGirisCikis->fieldByName(QStringLiteral("ACIKLAMA"));
    tGirisCikisPSGIRISID = tGirisCikis->fieldByName(QStringLiteral("PSGIRISID"));
    tGirisCikisPDKSNO = tGirisCikis->fieldByName(QStringLiteral("PDKSNO"));
    tGirisCikisMAKINENO = tGirisCikis->fieldByName(QStringLiteral("MAKINENO"));
    tGirisCikisSEKLI = tGirisCikis->fieldByName(QStringLiteral("SEKLI"));
    tKartlarPDKSNO = tKartlar->fieldByName(QStringLiteral("PDKSNO"));
    tKartlarSICILID = tKartlar->fieldByName(QStringLiteral("SICILID"));
    tKartlarADSOYAD = tKartlar->fieldByName(QStringLiteral("ADSOYAD"));

    pKartlar = new MemData(this, QStringLiteral("pKartlar"));
    CardList::declareFields(*pKartlar);
    pKartlarIsim = pKartlar->fieldByName(QStringLiteral("Isim"));
    pKartlarKartNo = pKartlar->fieldByName(QStringLiteral("KartNo"));
    dsKartlar = new DataSource(this, QStringLiteral("dsKartlar"), pKartlar);

    m_linkStateTimer = new QTimer(this);
    m_linkStateTimer->setInterval(250);

    m_pendingCaption = lblBekleyenKayit->text();
    m_transferCaption = lblAktarim->text();
    m_loadCaption = lblKayitlar->text();
}

void TFMain::createGridColumns()
{
    auto column = [this](const char *name, TField *field, bool visible, int width,
                         int sortIndex = -1, bool descending = false) {
        return &m_gridColumns.emplace_back(
            GridColumn{QString::fromLatin1(name), field, visible, width, sortIndex, descending});
    };
    DBGSICILID = column("DBGSICILID", tGirisCikisSICILID, false, 51);
    DBGTARIH = column("DBGTARIH", tGirisCikisTARIH, true, 160, 0, true);
    DBGSAAT = column("DBGSAAT", tGirisCikisSAAT, true, 86, 1, true);
    DBGPERSONEL = column("DBGPERSONEL", tGirisCikisPERSONEL, false, 254, 2, false);
    DBGTIP = column("DBGTIP", tGirisCikisTIP, false, 0);
    DBGACIKLAMA = column("DBGACIKLAMA", tGirisCikisACIKLAMA, true, 0);
    DBGPSGIRISID = column("DBGPSGIRISID", tGirisCikisPSGIRISID, false, 0);
    DBGPDKSNO = column("DBGPDKSNO", tGirisCikisPDKSNO, true, 0);
    DBGMAKINENO = column("DBGMAKINENO", tGirisCikisMAKINENO, false, 0);
    DBGSEKLI = column("DBGSEKLI", tGirisCikisSEKLI, false, 0);
    DBG2RecId = column("DBG2RecId", pKartlar->fieldByName(QStringLiteral("RecId")), false, 0);
    DBG2Isim = column("DBG2Isim", pKartlarIsim, true, 0);
    DBG2KartNo = column("DBG2KartNo", pKartlarKartNo, true, 0);
}

// The two record views over their data sources, with the columns stored above.
void TFMain::setupGrids()
{
    DBG->bind(dsGirisCikis, {DBGSICILID, DBGTARIH, DBGSAAT, DBGPERSONEL, DBGTIP, DBGACIKLAMA,
                             DBGPSGIRISID, DBGPDKSNO, DBGMAKINENO, DBGSEKLI});
    DBG2->bind(dsKartlar, {DBG2RecId, DBG2Isim, DBG2KartNo});
}

// A journal that cannot be opened ends the run, since no card read could be kept.
void TFMain::createStation()
{
    m_station = std::make_unique<Station>(m_settings, *pKartlar, this, Station::Reconnect::AsSet);
    Timer1 = m_station->pollTimer();
    m_pendingRows = new PendingRows(*m_station, *tGirisCikis, m_station.get());
    m_listsOpening = new ListsOpening(m_settings.connectionString, *m_station, *m_pendingRows,
                                      *tKartlar, *tGirisCikis, this);
    bindStationReports();
    showPendingCount(m_station->pendingCount());
}

void TFMain::bindStationReports()
{
    Station *station = m_station.get();
    connect(station, &Station::logged, this, &TFMain::appendLog);
    connect(station, &Station::failed, this, &ErrorReporter::show);
    connect(station, &Station::linkChanged, this, &TFMain::onLinkChanged);
    connect(station, &Station::linkChanged, this, &TFMain::showLinkState);
    connect(station, &Station::reconnectScheduled, this, &TFMain::showLinkState);
    connect(m_linkStateTimer, &QTimer::timeout, this, &TFMain::showLinkState);
    connect(station, &Station::recordsKept, this, &TFMain::KartKontrol);
    connect(station, &Station::pendingCountChanged, this, &TFMain::showPendingCount);
    connect(station, &Station::usersFetched, this,
            [this](int count) { showUserProgress(Texts::usersFetched(count)); });
    connect(station, &Station::usersStored, this, [this](int stored, int total) {
        showUserProgress(Texts::userReadProgress(stored, total));
    });
    connect(station, &Station::usersDone, lblKullanicilar, &QWidget::hide);
    connect(station, &Station::transferProgressed, this, &TFMain::showTransferProgress);
    connect(station, &Station::transferDone, lblAktarim, &QWidget::hide);
}

void TFMain::bindHandlers()
{
    connect(btnBaglan, &QPushButton::clicked, this,
            [this] { ErrorReporter::guarded([this] { btnBaglanClick(btnBaglan); }); });
    connect(btnAktar, &QPushButton::clicked, this,
            [this] { ErrorReporter::guarded([this] { btnAktarClick(btnAktar); }); });
    connect(actDisaAktar, &QAction::triggered, this,
            [this] { ErrorReporter::guarded([this] { actDisaAktarExecute(actDisaAktar); }); });
    connect(tGirisCikis, &AttendanceDataSet::unreadableValues, this,
            [this](const QString &line) { log(line, StationLog::database()); });
    connect(m_listsOpening, &ListsOpening::logged, this, &TFMain::appendLog);
    connect(m_listsOpening, &ListsOpening::failed, this, &ErrorReporter::show);
    connect(m_listsOpening, &ListsOpening::recordsFailed, lblKayitlar, &QWidget::hide);
    connect(tGirisCikis, &AttendanceDataSet::loadProgress, this, &TFMain::showLoadProgress);
    connect(tGirisCikis, &AttendanceDataSet::loadFinished, this, [this] {
        lblKayitlar->hide();
        emit recordsLoaded();
    });
}

// The connection and the two lists report their own failures and stay closed; the window is
// shown anyway. The card list needs nothing of the database: it opens at once, so that a card read
// while the records come in finds it.
void TFMain::openDataComponents()
{
    pKartlar->Open();
    m_listsOpening->startStaffRead();
}

void TFMain::showLoadProgress(int percent)
{
    lblKayitlar->setText(m_loadCaption.arg(percent));
    lblKayitlar->setVisible(tGirisCikis->loading());
}

void TFMain::log(const QString &line, const QLoggingCategory &category)
{
    StationLog::line(category, line);
    appendLog(line);
}

// lines: one, or several separated by '\n' (a poll's reads), each its own line of the log.
void TFMain::appendLog(const QString &lines)
{
    Memo1->appendPlainText(lines);
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TFMain::btnBaglanClick(QObject *)
{
    CihazBaglan();
}

// Takes over the punches the device stored since the last transfer.
void TFMain::btnAktarClick(QObject *)
{
    m_station->transferStoredPunches();
}

void TFMain::CihazBaglan()
{
    m_station->connectDevice();
}

void TFMain::onLinkChanged(bool linked)
{
    if (!linked) {
        CihazKapandi(m_station.get());
        return;
    }
    btnAktar->setEnabled(m_station->keepsStoredPunches());
    // Off a button that is disabled now, the keys would go on to the filter row.
    if (btnBaglan->hasFocus())
        currentPageView()->setFocus(Qt::OtherFocusReason);
    btnBaglan->setEnabled(false);
}

// The link as the bottom strip shows it: connected, not connected, or the seconds until the
// next automatic attempt.
void TFMain::showLinkState()
{
    const int remainingMs = m_station->linked() ? -1 : m_station->reconnectRemainingMs();
    if (m_station->linked())
        lblCihaz->setText(Texts::LinkUp);
    else if (remainingMs >= 0)
        lblCihaz->setText(Texts::linkRetrying((remainingMs + 999) / 1000));
    else
        lblCihaz->setText(Texts::LinkDown);
    if (remainingMs < 0)
        m_linkStateTimer->stop();
    else if (!m_linkStateTimer->isActive())
        m_linkStateTimer->start();
}

QWidget *TFMain::currentPageView() const
{
    QWidget *page = cxPageControl1->currentWidget();
    if (page == cxTabSheet2)
        return DBG2;
    return page == cxTabSheet3 ? static_cast<QWidget *>(Memo1) : DBG;
}

// The link is lost: "Bağlan" may be pressed again.
void TFMain::CihazKapandi(QObject *)
{
    btnBaglan->setEnabled(true);
}

// One poll now, as a tick of Timer1 makes it (tests and benches poll without waiting for it).
void TFMain::Timer1Timer(QObject *)
{
    m_station->poll();
}

void TFMain::KullaniciAl()
{
    m_station->readDeviceUsers();
}

// A poll's reads were kept: their records are shown as pending rows.
void TFMain::KartKontrol(const QList<JournalEntry> &entries)
{
    m_pendingRows->showKept(entries);
}

void TFMain::showPendingCount(int count)
{
    lblBekleyenKayit->setText(m_pendingCaption.arg(count));
    lblBekleyenKayit->setVisible(count > 0);
}

void TFMain::showUserProgress(const QString &progress)
{
    lblKullanicilar->setText(progress);
    lblKullanicilar->show();
}

void TFMain::showTransferProgress(int percent)
{
    lblAktarim->setText(m_transferCaption.arg(percent));
    lblAktarim->show();
}

// The entry/exit rows as DBG shows them (its filter, its sort, its shown columns in their
// order) go to a CSV file. The window runs on meanwhile behind a progress box that cancels.
void TFMain::actDisaAktarExecute(QObject *)
{
    const QString caption = QStringLiteral("Dışa aktar (CSV)");
    const QString path = SaveFilePrompt::ask(this, caption, suggestedExportPath(),
                                             QStringLiteral("CSV dosyaları (*.csv)"));
    if (path.isEmpty())
        return;
    CsvExport csv(*DBG->model(), DBG->shownColumns());
    const CsvExport::Outcome outcome = csv.writeFileShowingProgress(path, this, caption);
    const QString file = QDir::toNativeSeparators(path);
    if (outcome == CsvExport::Outcome::Written)
        log(QStringLiteral("Dışa aktarıldı: %1 kayıt → %2").arg(csv.rowsWritten()).arg(file));
    else if (outcome == CsvExport::Outcome::Failed)
        ErrorReporter::report(
            QStringLiteral("Dışa aktarılamadı: %1: %2").arg(file, csv.errorString()));
}
