#include "Main.h"

#include "AttendanceDataSet.h"
#include "CardNumber.h"
#include "Clock.h"
#include "DataSource.h"
#include "ErrorReporter.h"
#include "Field.h"
#include "MemData.h"
#include "StaffDataSet.h"
#include "TADOConnection.h"
#include "TCZKEM.h"

#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>

TFMain *FMain = nullptr;

namespace {

const QString DeviceControlName = QStringLiteral("czTurnike");
constexpr int MachineNumber = 0;
constexpr int DefaultDevicePort = 4370;

// The device control: created at the first Connect, owned by the window, never replaced while
// it lives.
QPointer<TCZKEM> czTurnike;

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
    createDataComponents();
    createGridColumns();
    setupGrids();
    bindHandlers();
    openDataComponents();
}

TFMain::~TFMain()
{
    if (FMain == this)
        FMain = nullptr;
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
    connect(Timer1, &QTimer::timeout, this,
            [this] { ErrorReporter::guarded([this] { Timer1Timer(Timer1); }); });
}

// The connection and the two lists report their own failures and stay closed; the window is
// shown anyway.
void TFMain::openDataComponents()
{
    ErrorReporter::guarded([this] { DB->Open(); });
    ErrorReporter::guarded([this] { tGirisCikis->Open(); });
    ErrorReporter::guarded([this] {
        if (!tKartlar->active())
            tKartlar->Open();
    });
    pKartlar->Open();
}

void TFMain::log(const QString &line)
{
    Memo1->appendPlainText(line);
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TFMain::btnBaglanClick(QObject *)
{
    CihazBaglan();
}

void TFMain::btnAktarClick(QObject *) {}

void TFMain::CihazBaglan()
{
    const QString address = m_settings.deviceAddress;
    const QString portText = m_settings.devicePort;
    if (!findComponent(FMain, DeviceControlName)) {
        czTurnike = new TCZKEM(FMain);
        czTurnike->setObjectName(DeviceControlName);
        czTurnike->OnHIDNum = [this](QObject *sender, qint32 cardNumber) {
            KartKontrol(sender, cardNumber);
        };
        czTurnike->OnDisConnected = [this](QObject *sender) { CihazKapandi(sender); };
        czTurnike->OnEventError = [](const QString &message) { ErrorReporter::report(message); };
    }
    if (czTurnike->Connect_Net(address, devicePort(portText))) {
        log(QStringLiteral("Cihaza Bağlandı"));
        btnAktar->setEnabled(true);
        btnBaglan->setEnabled(false);
        if (!Timer1->isActive())
            Timer1->start();
    } else {
        log(QStringLiteral("***** Cihaza Bağlanamadı *****"));
    }
}

void TFMain::CihazKapandi(QObject *)
{
    btnBaglan->setEnabled(true);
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
    while (czTurnike->GetRTLog(MachineNumber)) {
    }
}

void TFMain::KartKontrol(QObject *, qint32 CardNumber)
{
    const QString cardText = cardNumberText(CardNumber);
    log(QStringLiteral("Okunan Kart > ") + cardText);
    if (pKartlar->recordCount() == 0)
        KullaniciAl();
    if (!pKartlar->Locate(QStringLiteral("KartNo"), cardText))
        return;

    tGirisCikis->Insert();
    tGirisCikisACIKLAMA->setAsString(pKartlarIsim->asString());
    // One reading of the clock, so a read at midnight cannot pair yesterday's date with
    // today's time.
    const QDateTime now = Clock::now();
    tGirisCikisTARIH->setAsDateTime(QDateTime(now.date(), QTime(0, 0)));
    tGirisCikisSAAT->setAsDateTime(QDateTime(QDate(1899, 12, 30), now.time()));
    tGirisCikisPDKSNO->setAsString(cardText);
    tGirisCikis->Post();
}

void TFMain::KullaniciAl()
{
    czTurnike->EnableDevice(MachineNumber, false);
    try {
        czTurnike->ReadAllUserID(MachineNumber);
        int enrollNumber = 0;
        int privilege = 0;
        bool enabled = false;
        QString name;
        QString password;
        while (czTurnike->GetAllUserInfo(MachineNumber, enrollNumber, name, password, privilege,
                                         enabled)) {
            QString cardNumber;
            czTurnike->GetStrCardNumber(cardNumber);
            pKartlar->Insert();
            pKartlarIsim->setAsString(name);
            pKartlarKartNo->setAsString(cardNumber);
            pKartlar->Post();
        }
    } catch (...) {
        // A device left disabled keeps the door locked: enable it before the error goes on.
        czTurnike->EnableDevice(MachineNumber, true);
        throw;
    }
    czTurnike->EnableDevice(MachineNumber, true);
}
