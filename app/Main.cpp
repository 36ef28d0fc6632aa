#include "Main.h"

#include "AttendanceDataSet.h"
#include "CardNumber.h"
#include "Clock.h"
#include "CsvExport.h"
#include "DataSource.h"
#include "DeviceClock.h"
#include "DeviceFault.h"
#include "DeviceLinkSecurity.h"
#include "DevicePoll.h"
#include "EntryRecord.h"
#include "ErrorReporter.h"
#include "Field.h"
#include "Journal.h"
#include "JournalDelivery.h"
#include "JournalFeed.h"
#include "MemData.h"
#include "PunchTransfer.h"
#include "SaveFilePrompt.h"
#include "StaffDataSet.h"
#include "StationJournal.h"
#include "StationLog.h"
#include "TADOConnection.h"
#include "TCZKEM.h"

#include <QDir>
#include <QLockFile>
#include <QPointer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>

TFMain *FMain = nullptr;

namespace {

const QString DeviceControlName = QStringLiteral("czTurnike");
constexpr int MachineNumber = 0;
constexpr int DefaultDevicePort = 4370;
// A long user list shows its progress every so many users.
constexpr int UserProgressStep = 1000;
// An unknown card reads the device's users again when the list is older than this.
constexpr qint64 CardListFreshMs = 10'000;

// The device control: created at the first Connect, owned by the window, never replaced while
// it lives.
QPointer<TCZKEM> czTurnike;

// An export that takes longer than this shows its progress.
constexpr int ExportProgressDelayMs = 300;

QString suggestedExportPath()
{
    const QString name =
        QStringLiteral("giris-cikis-%1.csv").arg(Clock::now().date().toString(Qt::ISODate));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(name);
}

int devicePort(const QString &portText)
{
    bool ok = false;
    const int port = portText.toInt(&ok);
    return ok ? port : DefaultDevicePort;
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
    // The window opens where it was laid out, not centred (uic keeps only a form's size).
    move(304, 233);
    // The task bar names the application, not the window's caption.
    setWindowIconText(ErrorReporter::applicationTitle());
    createDataComponents();
    createGridColumns();
    setupGrids();
    bindHandlers();
    openJournal();
    createDelivery();
    // The records are read from now on, on threads of their own; the window is shown first, and
    // the lists open in their order from its event loop.
    tGirisCikis->OpenStreamed(m_settings.connectionString);
    tGirisCikis->holdOpenReports(true);
    QTimer::singleShot(0, this, [this] { openDataComponents(); });
    if (m_settings.autoConnect)
        QTimer::singleShot(
            0, this, [this] { ErrorReporter::guarded([this] { reconnectAutomatically(); }); });
}

TFMain::~TFMain()
{
    m_feed.reset();
    // The acknowledgement below runs the event loop while it waits: nothing of the window may
    // start meanwhile.
    Timer1->stop();
    m_reconnectTimer->stop();
    // What the journal keeps, the device may forget: tell it before the link goes.
    if (czTurnike && !btnBaglan->isEnabled())
        czTurnike->flushAcknowledgement(MachineNumber);
    m_journal.reset();
    if (FMain == this)
        FMain = nullptr;
}

bool TFMain::openingDone() const
{
    return m_listOpening != ListOpening::Start && !tGirisCikis->loading();
}

void TFMain::createDataComponents()
{
    DB = new TADOConnection(this, QStringLiteral("DB"));
    DB->setConnectionString(m_settings.connectionString);
    tKartlar = new StaffDataSet(this, QStringLiteral("tKartlar"), DB);
    tGirisCikis = new AttendanceDataSet(this, QStringLiteral("tGirisCikis"), DB, tKartlar);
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
    pKartlarIsim = pKartlar->addStringField(QStringLiteral("Isim"), 20);
    pKartlarKartNo = pKartlar->addStringField(QStringLiteral("KartNo"), 20);
    dsKartlar = new DataSource(this, QStringLiteral("dsKartlar"), pKartlar);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
    m_pendingCaption = lblBekleyenKayit->text();
    m_transferCaption = lblAktarim->text();
    m_userCaption = lblKullanicilar->text();
    m_loadCaption = lblKayitlar->text();
}

void TFMain::createGridColumns()
{
    auto level = [this](const char *name) {
        return &m_gridLevels.emplace_back(GridLevel{QString::fromLatin1(name)});
    };
    auto column = [this](const char *name, TField *field, bool visible, int width,
                         int sortIndex = -1, bool descending = false) {
        return &m_gridColumns.emplace_back(
            GridColumn{QString::fromLatin1(name), field, visible, width, sortIndex, descending});
    };
    cxGrid1Level1 = level("cxGrid1Level1");
    cxGridLevel1 = level("cxGridLevel1");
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

void TFMain::bindHandlers()
{
    connect(btnBaglan, &QPushButton::clicked, this,
            [this] { ErrorReporter::guarded([this] { btnBaglanClick(btnBaglan); }); });
    connect(btnAktar, &QPushButton::clicked, this,
            [this] { ErrorReporter::guarded([this] { btnAktarClick(btnAktar); }); });
    connect(actDisaAktar, &QAction::triggered, this,
            [this] { ErrorReporter::guarded([this] { actDisaAktarExecute(actDisaAktar); }); });
    connect(Timer1, &QTimer::timeout, this,
            [this] { ErrorReporter::guarded([this] { Timer1Timer(Timer1); }); });
    connect(m_reconnectTimer, &QTimer::timeout, this,
            [this] { ErrorReporter::guarded([this] { reconnectAutomatically(); }); });
    connect(tGirisCikis, &AttendanceDataSet::unreadableValues, this,
            [this](const QString &line) { log(line, StationLog::database()); });
    connect(tGirisCikis, &AttendanceDataSet::opened, this,
            [this] { ErrorReporter::guarded([this] { onRecordsOpened(true); }); });
    connect(tGirisCikis, &AttendanceDataSet::openFailed, this, [this](const QString &message) {
        ErrorReporter::guarded([&] { onRecordsOpenFailed(message); });
    });
    connect(tGirisCikis, &AttendanceDataSet::loadProgress, this, &TFMain::showLoadProgress);
    connect(tGirisCikis, &AttendanceDataSet::loadFinished, this, [this] {
        lblKayitlar->hide();
        emit recordsLoaded();
    });
}

// A journal that cannot be opened ends the run, since no card read could be kept.
void TFMain::openJournal()
{
    StationJournal opened = StationJournal::open(m_settings.journalPath);
    m_journalLock = std::move(opened.lock);
    m_journal = std::move(opened.journal);
    m_pendingCount = m_journal->pendingCount();
    showPendingCount();
}

void TFMain::createDelivery()
{
    m_feed = std::make_unique<JournalFeed>(m_journal->path(), m_settings.connectionString);
    connect(m_feed->delivery(), &JournalDelivery::delivered, this,
            [this](const JournalEntry &entry, bool alreadyStored) {
                ErrorReporter::guarded([&] { onDelivered(entry, alreadyStored); });
            });
    connect(m_feed->delivery(), &JournalDelivery::refused, this,
            [this](const JournalEntry &entry, const QString &message) {
                ErrorReporter::guarded([&] { onRefused(entry, message); });
            });
    connect(m_feed->delivery(), &JournalDelivery::failed, this, [this](const QString &message) {
        ErrorReporter::guarded([&] { onDeliveryFailed(message); });
    });
    connect(m_feed->delivery(), &JournalDelivery::restored, this,
            [this] { ErrorReporter::guarded([this] { onDeliveryRestored(); }); });
    connect(m_feed->delivery(), &JournalDelivery::reachable, this,
            [this] { ErrorReporter::guarded([this] { reopenLists(); }); });
}

bool TFMain::listsClosed() const
{
    return !tGirisCikis->active() || !tKartlar->active();
}

// Records of the journal that the database does not have yet are shown as pending rows; one
// whose insert had an unknown outcome waits until the feed tells whether the list holds it.
void TFMain::showUnsentRecords()
{
    if (!tGirisCikis->active())
        return;
    for (const JournalEntry &entry : m_journal->unsent()) {
        if (entry.attempted)
            m_shownOnceDelivered.insert(entry.id);
        else
            tGirisCikis->appendPending(entry.id, entry.record);
    }
}

// The database answers again while the lists are closed (the feed waits meanwhile, so no record
// lands between the read of the list and the read of the journal).
void TFMain::reopenLists()
{
    if (m_listOpening != ListOpening::None || tGirisCikis->loading())
        return;
    m_listOpening = ListOpening::Reopen;
    try {
        DB->Open();
    } catch (const std::exception &error) {
        onRecordsOpenFailed(ErrorReporter::messageOf(error));
        return;
    }
    if (!tGirisCikis->active())
        tGirisCikis->OpenStreamed(m_settings.connectionString);
    else
        onRecordsOpened(false);
}

// The records list's query ran (recordsOpened; otherwise only the staff list was closed): it
// takes posted rows from now on while its rows come in.
void TFMain::onRecordsOpened(bool recordsOpened)
{
    const ListOpening opening = std::exchange(m_listOpening, ListOpening::None);
    if (opening == ListOpening::Start) {
        openStaffList();
        showUnsentRecords();
        // A server that could not be reached was shown in boxes already: the outage is reported.
        m_deliveryFailing = !DB->connected();
        m_feed->start(listsClosed());
        return;
    }
    try {
        if (!tKartlar->active())
            tKartlar->Open();
        m_listsFailure.clear();
        log(QStringLiteral("Veritabanı listeleri açıldı"), StationLog::database());
    } catch (const std::exception &error) {
        // Still the reopening: logged, not shown in a box.
        m_listOpening = opening;
        onRecordsOpenFailed(ErrorReporter::messageOf(error));
        return;
    }
    if (recordsOpened)
        showUnsentRecords();
    m_feed->listsOpened(listsClosed());
}

// At the start a failure is reported in a box and the opening goes on with the staff list. A read
// that broke off after the list had opened is logged and shown in a box; a failed reopening after
// an outage is only logged. Either way the feed asks again once the database answers.
void TFMain::onRecordsOpenFailed(const QString &message)
{
    lblKayitlar->hide();
    const ListOpening opening = std::exchange(m_listOpening, ListOpening::None);
    if (opening == ListOpening::Start) {
        ErrorReporter::report(message);
        openStaffList();
        m_deliveryFailing = !DB->connected();
        m_feed->start(listsClosed());
        return;
    }
    DB->Close();
    if (message != std::exchange(m_listsFailure, message))
        log(QStringLiteral("***** Veritabanı listeleri açılamadı: %1 *****").arg(message),
            StationLog::database());
    if (opening == ListOpening::None)
        ErrorReporter::report(message);
    m_feed->listsOpened(listsClosed());
}

void TFMain::openStaffList()
{
    ErrorReporter::guarded([this] {
        if (!tKartlar->active())
            tKartlar->Open();
    });
}

void TFMain::showLoadProgress(int percent)
{
    lblKayitlar->setText(m_loadCaption.arg(percent));
    lblKayitlar->setVisible(tGirisCikis->loading());
}

void TFMain::onDelivered(const JournalEntry &entry, bool alreadyStored)
{
    --m_pendingCount;
    showPendingCount();
    if (tGirisCikis->settlePending(entry.id))
        return;
    if (m_shownOnceDelivered.remove(entry.id) && !alreadyStored && tGirisCikis->active())
        tGirisCikis->appendStored(entry.record);
}

void TFMain::onRefused(const JournalEntry &entry, const QString &message)
{
    --m_pendingCount;
    showPendingCount();
    log(QStringLiteral("***** Kayıt veritabanına yazılamadı: %1 %2 %3 *****")
            .arg(entry.record.pdksNo, entry.record.aciklama, message),
        StationLog::database());
    ErrorReporter::report(message);
}

void TFMain::onDeliveryFailed(const QString &message)
{
    if (m_deliveryFailing && message == m_lastDeliveryFailure)
        return;
    m_lastDeliveryFailure = message;
    log(QStringLiteral("***** Veritabanına yazılamıyor: %1 *****").arg(message),
        StationLog::database());
    if (m_deliveryFailing)
        return;
    m_deliveryFailing = true;
    ErrorReporter::report(message);
}

void TFMain::onDeliveryRestored()
{
    if (!m_deliveryFailing)
        return;
    m_deliveryFailing = false;
    m_lastDeliveryFailure.clear();
    // Records refused or resent meanwhile are counted afresh.
    m_pendingCount = m_journal->pendingCount();
    showPendingCount();
    log(QStringLiteral("Veritabanına yeniden bağlanıldı"), StationLog::database());
}

void TFMain::showPendingCount()
{
    lblBekleyenKayit->setText(m_pendingCaption.arg(m_pendingCount));
    lblBekleyenKayit->setVisible(m_pendingCount > 0);
}

// The connection and the two lists report their own failures and stay closed; the window is
// shown anyway. The card list needs nothing of the database: it opens at once, so that a card read
// while the records come in finds it.
void TFMain::openDataComponents()
{
    ErrorReporter::guarded([this] { DB->Open(); });
    pKartlar->Open();
    tGirisCikis->holdOpenReports(false);
}

void TFMain::log(const QString &line, const QLoggingCategory &category)
{
    StationLog::line(category, line);
    Memo1->appendPlainText(line);
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TFMain::btnBaglanClick(QObject *)
{
    // The window runs on while a connect waits for the device: a second press does nothing.
    if (m_connecting)
        return;
    CihazBaglan();
}

void TFMain::btnAktarClick(QObject *)
{
    if (m_transferring || !czTurnike || btnBaglan->isEnabled())
        return;
    transferStoredPunches();
}

// The punches of the device's log since the last transfer, each card looked up as a live read
// looks it up. Ticks wait meanwhile; the window goes on while each page is awaited.
void TFMain::transferStoredPunches()
{
    QScopedValueRollback transferring(m_transferring, true);
    QScopedValueRollback polling(m_polling, true);
    if (pKartlar->recordCount() == 0)
        KullaniciAl();
    else if (cardListIsStale())
        addNewDeviceUsers();
    if (btnBaglan->isEnabled()) {
        log(QStringLiteral("***** Aktarım tamamlanamadı *****"), StationLog::cards());
        return;
    }
    const QHash<QString, QString> holders = cardHolders();
    PunchTransfer transfer(*czTurnike, MachineNumber, *m_journal,
                           [&holders](const QString &card) -> std::optional<QString> {
                               const auto found = holders.constFind(card);
                               return found == holders.cend() ? std::nullopt
                                                              : std::optional(*found);
                           });
    connect(&transfer, &PunchTransfer::progressed, this, [this](int percent) {
        lblAktarim->setText(m_transferCaption.arg(percent));
        lblAktarim->show();
    });
    connect(&transfer, &PunchTransfer::kept, this, &TFMain::onTransferKept);
    const auto hideProgress = qScopeGuard([this] { lblAktarim->hide(); });
    const bool complete = transfer.run();
    log(PunchTransfer::summaryLine(transfer.summary()), StationLog::cards());
    if (!complete)
        log(QStringLiteral("***** Aktarım tamamlanamadı *****"), StationLog::cards());
}

// The card list's names by card number; the first row with a card wins, as a live read's
// lookup finds it.
QHash<QString, QString> TFMain::cardHolders() const
{
    QHash<QString, QString> holders;
    for (int row = 0; row < pKartlar->recordCount(); ++row) {
        const QString card = pKartlar->rowValue(row, pKartlarKartNo->index()).toString();
        if (!holders.contains(card))
            holders.insert(card, pKartlar->rowValue(row, pKartlarIsim->index()).toString());
    }
    return holders;
}

// Transferred records may be in the database already (stored before this journal knew of
// them): each is shown once the delivery has told.
void TFMain::onTransferKept(const QList<JournalEntry> &entries)
{
    for (const JournalEntry &entry : entries)
        m_shownOnceDelivered.insert(entry.id);
    m_pendingCount += int(entries.size());
    showPendingCount();
    m_feed->wake();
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
    QProgressDialog progress(QStringLiteral("Dışa aktarılıyor…"), QStringLiteral("İptal"), 0,
                             DBG->model()->rowCount(), this);
    progress.setWindowTitle(caption);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(ExportProgressDelayMs);
    CsvExport csv(*DBG->model(), DBG->shownColumns());
    const auto outcome = csv.writeFile(path, [&progress](int written, int total) {
        progress.setMaximum(total);
        progress.setValue(written);
        // Until the box shows and blocks the window, what the user does there waits.
        QCoreApplication::processEvents(progress.isVisible() ? QEventLoop::AllEvents
                                                             : QEventLoop::ExcludeUserInputEvents);
        return !progress.wasCanceled();
    });
    const QString file = QDir::toNativeSeparators(path);
    if (outcome == CsvExport::Outcome::Written)
        log(QStringLiteral("Dışa aktarıldı: %1 kayıt → %2").arg(csv.rowsWritten()).arg(file));
    else if (outcome == CsvExport::Outcome::Failed)
        ErrorReporter::report(
            QStringLiteral("Dışa aktarılamadı: %1: %2").arg(file, csv.errorString()));
}

void TFMain::CihazBaglan()
{
    if (!connectDevice())
        log(QStringLiteral("***** Cihaza Bağlanamadı *****"), StationLog::device());
}

bool TFMain::connectDevice()
{
    QScopedValueRollback connecting(m_connecting, true);
    const QString address = m_settings.deviceAddress;
    const QString portText = m_settings.devicePort;
    if (!findComponent(FMain, DeviceControlName)) {
        czTurnike = new TCZKEM(FMain);
        czTurnike->setObjectName(DeviceControlName);
        czTurnike->setManualAcknowledge(true);
        czTurnike->OnHIDNum = [this](QObject *sender, qint32 cardNumber) {
            KartKontrol(sender, cardNumber);
        };
        czTurnike->OnDisConnected = [this](QObject *sender) { CihazKapandi(sender); };
        czTurnike->OnEventError = [](const QString &message) { ErrorReporter::report(message); };
    }
    DeviceLinkSecurity::apply(*czTurnike, m_settings,
                              [this](const QString &line) { log(line, StationLog::device()); });
    if (!czTurnike->Connect_Net(address, devicePort(portText)))
        return false;
    // Events this station kept before (in an earlier run) are not taken again.
    czTurnike->acknowledgeKept(czTurnike->queueId(),
                               m_journal->lastDelivered(czTurnike->queueId()));
    log(QStringLiteral("Cihaza Bağlandı"), StationLog::device());
    btnAktar->setEnabled(true);
    btnBaglan->setEnabled(false);
    if (!Timer1->isActive())
        Timer1->start();
    checkDeviceClock();
    return true;
}

void TFMain::checkDeviceClock()
{
    const std::optional<qint64> seconds =
        DeviceClock::correct(*czTurnike, MachineNumber, Clock::now().toMSecsSinceEpoch());
    if (seconds)
        log(DeviceClock::correctionLine(*seconds), StationLog::device());
}

// With OtomatikBaglan: connects at start and after a lost link, the pause between attempts
// growing from a second to a minute.
void TFMain::reconnectAutomatically()
{
    if (m_connecting || !btnBaglan->isEnabled())
        return;
    if (connectDevice()) {
        m_reconnectPause.reset();
        return;
    }
    m_reconnectTimer->start(m_reconnectPause.next());
}

// A lost link whose cause is known (no reply, bad data, a list too long) is always logged with
// it; a device that closed the connection is logged when the station connects again by itself.
void TFMain::CihazKapandi(QObject *)
{
    btnBaglan->setEnabled(true);
    const std::optional<QString> fault = DeviceFault::logLine(czTurnike->linkFault());
    if (fault)
        log(*fault, StationLog::device());
    if (!m_settings.autoConnect)
        return;
    if (!fault)
        log(QStringLiteral("Cihaz bağlantısı koptu"), StationLog::device());
    m_reconnectPause.reset();
    m_reconnectTimer->start(m_reconnectPause.next());
}

void TFMain::Timer1Timer(QObject *)
{
    if (m_polling)
        return;
    if (!findComponent(FMain, DeviceControlName))
        return;
    if (btnBaglan->isEnabled())
        return;
    QScopedValueRollback polling(m_polling, true);
    if (!czTurnike->ReadRTLog(MachineNumber))
        return;
    DevicePoll::deliver(*czTurnike, MachineNumber);
}

// A read is kept in the journal, with the device's time of the read, before the device is told
// it was delivered; a read the station could not finish (the link went down while the users
// were read, the journal failed) stays on the device and comes again.
void TFMain::KartKontrol(QObject *, qint32 CardNumber)
{
    const QString cardText = cardNumberText(CardNumber);
    log(QStringLiteral("Okunan Kart > ") + cardText, StationLog::cards());
    bool known = false;
    try {
        known = findCardHolder(cardText);
    } catch (...) {
        // The handler failed, yet the event counts as delivered.
        keepCardEvent(std::nullopt);
        throw;
    }
    if (linkLostDuringEvent())
        return;
    if (!known) {
        keepCardEvent(std::nullopt);
        return;
    }
    const DeviceProtocol::DeviceEvent *event = czTurnike ? czTurnike->currentEvent() : nullptr;
    const qint64 readAtMs = event ? event->deviceTimeMs : Clock::now().toMSecsSinceEpoch();
    keepCardEvent(EntryRecord::fromRead(pKartlarIsim->asString(), cardText, readAtMs));
}

// Makes the card's row the list's current row; false when no user of the device has the card.
bool TFMain::findCardHolder(const QString &cardText)
{
    if (pKartlar->recordCount() == 0)
        KullaniciAl();
    if (pKartlar->Locate(QStringLiteral("KartNo"), cardText))
        return true;
    if (!cardListIsStale() || !czTurnike || btnBaglan->isEnabled())
        return false;
    addNewDeviceUsers();
    return pKartlar->Locate(QStringLiteral("KartNo"), cardText);
}

bool TFMain::linkLostDuringEvent() const
{
    return czTurnike && czTurnike->currentEvent() && btnBaglan->isEnabled();
}

void TFMain::keepCardEvent(const std::optional<EntryRecord> &record)
{
    const DeviceProtocol::DeviceEvent *event = czTurnike ? czTurnike->currentEvent() : nullptr;
    if (!event && !record)
        return;
    qint64 journalId = 0;
    try {
        journalId =
            m_journal->keepEvent(event ? czTurnike->queueId() : 0, event ? event->id : 0, record);
    } catch (const JournalError &error) {
        // Not acknowledged: the device keeps the read and hands it out again at the next poll.
        log(QStringLiteral("***** %1 *****").arg(ErrorReporter::messageOf(error)),
            StationLog::journal());
        if (std::exchange(m_journalFailing, true))
            return;
        throw;
    }
    m_journalFailing = false;
    if (event)
        czTurnike->acknowledge(event->id);
    // No record, or the same read was recorded already (by a transfer of the device's log).
    if (journalId == 0)
        return;
    ++m_pendingCount;
    showPendingCount();
    if (tGirisCikis->active())
        tGirisCikis->appendPending(journalId, *record);
    m_feed->wake();
}

void TFMain::KullaniciAl()
{
    readDeviceUsers(
        [this](const QString &name, const QString &card) { addCardListRow(name, card); });
}

void TFMain::addCardListRow(const QString &name, const QString &card)
{
    pKartlar->Insert();
    pKartlarIsim->setAsString(name);
    pKartlarKartNo->setAsString(card);
    pKartlar->Post();
}

// A user enrolled after the list was read: the device's users are read again and those whose
// card the list does not hold yet are added; rows typed by hand stay.
void TFMain::addNewDeviceUsers()
{
    QSet<QString> known;
    for (int row = 0; row < pKartlar->recordCount(); ++row)
        known.insert(pKartlar->rowValue(row, pKartlarKartNo->index()).toString());
    readDeviceUsers([this, &known](const QString &name, const QString &card) {
        if (known.contains(card))
            return;
        known.insert(card);
        addCardListRow(name, card);
    });
}

// A list typed by hand was never read from the device and is not read now either.
bool TFMain::cardListIsStale() const
{
    return m_cardListFilledAt.isValid() &&
           qAbs(m_cardListFilledAt.msecsTo(Clock::now())) > CardListFreshMs;
}

// A long list shows its progress in the bottom strip: the users fetched, then the share of them
// stored in the card list.
void TFMain::readDeviceUsers(const DeviceUsers::Visitor &visit)
{
    const auto fetched = connect(czTurnike, &TCZKEM::usersFetched, this,
                                 [this](int count) { showUserProgress(QString::number(count)); });
    const auto hideProgress = qScopeGuard([this, fetched] {
        disconnect(fetched);
        lblKullanicilar->hide();
    });
    int stored = 0;
    int total = 0;
    DeviceUsers::read(
        *czTurnike, MachineNumber,
        [&](const QString &name, const QString &card) {
            visit(name, card);
            if (++stored % UserProgressStep == 0)
                showUserProgress(QStringLiteral("%1 (%%2)").arg(total).arg(stored * 100 / total));
        },
        [&total](int count) { total = count; });
    m_cardListFilledAt = Clock::now();
}

void TFMain::showUserProgress(const QString &progress)
{
    lblKullanicilar->setText(m_userCaption.arg(progress));
    lblKullanicilar->show();
}
