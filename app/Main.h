#pragma once

#include "DeviceUsers.h"
#include "GridColumn.h"
#include "ReconnectPause.h"
#include "Settings.h"
#include "StationLog.h"
#include "ui_Main.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class AttendanceDataSet;
class DataSource;
class Journal;
class JournalFeed;
class MemData;
class QLockFile;
struct EntryRecord;
struct JournalEntry;
class QTimer;
class StaffDataSet;
class TADOConnection;
class TField;

// The station's one window. Its members are the components stored with it; its behaviour is
// the handlers below, which work on those components directly.
class TFMain : public QWidget, public Ui::TFMain
{
    Q_OBJECT
public:
    explicit TFMain(const Settings &settings, QWidget *parent = nullptr);
    ~TFMain() override;

    // Widgets (cxPageControl1, cxGroupBox1, cxGroupBox2, cxTabSheet1..3, cxGrid1, DBG, cxGrid2,
    // DBG2, btnBaglan, Memo1, btnAktar, cxLabel1) and DBG's context menu action actDisaAktar
    // come from Main.ui through Ui::TFMain.
    GridLevel *cxGrid1Level1;
    TADOConnection *DB;
    AttendanceDataSet *tGirisCikis;
    DataSource *dsGirisCikis;
    StaffDataSet *tKartlar;
    DataSource *dsKartlar;
    GridLevel *cxGridLevel1;
    TField *tGirisCikisSICILID;
    TField *tGirisCikisTARIH;
    TField *tGirisCikisSAAT;
    GridColumn *DBGSICILID;
    GridColumn *DBGTARIH;
    GridColumn *DBGSAAT;
    TField *tKartlarPDKSNO;
    TField *tKartlarSICILID;
    TField *tKartlarADSOYAD;
    TField *tGirisCikisPERSONEL;
    GridColumn *DBGPERSONEL;
    QTimer *Timer1;
    MemData *pKartlar;
    TField *pKartlarIsim;
    TField *pKartlarKartNo;
    TField *tGirisCikisTIP;
    TField *tGirisCikisACIKLAMA;
    TField *tGirisCikisPSGIRISID;
    TField *tGirisCikisPDKSNO;
    TField *tGirisCikisMAKINENO;
    TField *tGirisCikisSEKLI;
    GridColumn *DBGTIP;
    GridColumn *DBGACIKLAMA;
    GridColumn *DBGPSGIRISID;
    GridColumn *DBGPDKSNO;
    GridColumn *DBGMAKINENO;
    GridColumn *DBGSEKLI;
    GridColumn *DBG2RecId;
    GridColumn *DBG2Isim;
    GridColumn *DBG2KartNo;

    void btnBaglanClick(QObject *Sender);
    void btnAktarClick(QObject *Sender);
    void actDisaAktarExecute(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void CihazBaglan();
    void KartKontrol(QObject *ASender, qint32 CardNumber);
    void CihazKapandi(QObject *Sender);
    void KullaniciAl();

    // Whether the start's opening of the database lists is over and every record is in.
    bool openingDone() const;

signals:
    // The records list has all its rows (also when it stays closed: never).
    void recordsLoaded();

private:
    // Which opening of the database lists is waiting for the records list's query.
    enum class ListOpening { None, Start, Reopen };
    void readDeviceUsers(const DeviceUsers::Visitor &visit);
    void showUserProgress(const QString &progress);
    void addNewDeviceUsers();
    void addCardListRow(const QString &name, const QString &card);
    bool cardListIsStale() const;
    bool findCardHolder(const QString &cardText);
    bool linkLostDuringEvent() const;
    bool connectDevice();
    void checkDeviceClock();
    void reconnectAutomatically();
    void keepCardEvent(const std::optional<EntryRecord> &record);
    void transferStoredPunches();
    QHash<QString, QString> cardHolders() const;
    void onTransferKept(const QList<JournalEntry> &entries);

    void openJournal();
    void createDelivery();
    void onRecordsOpened(bool recordsOpened);
    void onRecordsOpenFailed(const QString &message);
    void openStaffList();
    void showLoadProgress(int percent);
    bool listsClosed() const;
    void showUnsentRecords();
    void reopenLists();
    void onDelivered(const JournalEntry &entry, bool alreadyStored);
    void onRefused(const JournalEntry &entry, const QString &message);
    void onDeliveryFailed(const QString &message);
    void onDeliveryRestored();
    void showPendingCount();

    void createDataComponents();
    void createGridColumns();
    void setupGrids();
    void openDataComponents();
    void bindHandlers();
    // A line of the log tab, also written to the station's log in category.
    void log(const QString &line, const QLoggingCategory &category = StationLog::station());

    Settings m_settings;
    // Storage of the grid members above; a deque keeps their addresses.
    std::deque<GridColumn> m_gridColumns;
    std::deque<GridLevel> m_gridLevels;
    // A tick that comes while an earlier poll has not returned does not start a second poll.
    bool m_polling = false;
    // A connect is waiting for the device (the window runs on meanwhile).
    bool m_connecting = false;
    // "Aktar" is reading the device's punch log.
    bool m_transferring = false;
    QString m_transferCaption;
    QString m_userCaption;

    // Every card event is kept in the journal before the device is told it was delivered;
    // records go on from there to the database on the feed's thread.
    std::unique_ptr<QLockFile> m_journalLock;
    std::unique_ptr<Journal> m_journal;
    std::unique_ptr<JournalFeed> m_feed;
    int m_pendingCount = 0;
    QString m_pendingCaption;
    // Records whose insert had an unknown outcome when the list was read, and records transferred
    // from the device's log: shown once the feed tells whether the database held them already.
    QSet<qint64> m_shownOnceDelivered;
    // Within one outage only its first failure is shown in a box; the rest go to the log.
    bool m_deliveryFailing = false;
    QString m_lastDeliveryFailure;
    bool m_journalFailing = false;
    QString m_listsFailure;
    ListOpening m_listOpening = ListOpening::Start;
    QString m_loadCaption;

    // When the card list was last read from the device (invalid: never).
    QDateTime m_cardListFilledAt;

    QTimer *m_reconnectTimer = nullptr;
    ReconnectPause m_reconnectPause;
};

// The main window, set when it is created.
extern TFMain *FMain;

// The component owned by owner whose name equals name ignoring case, or nullptr.
QObject *findComponent(const QObject *owner, const QString &name);
