// SPDX-License-Identifier: GPL-3.0-or-later
#include "Simulator.h"
#include "TCZKEM.h"

#include <QTest>

namespace {

// Runs the TCZKEM client against a Simulator over loopback TCP and checks the user list that comes
// back. Each test starts a simulator with enrolment lines, connects a device to its port, calls
// ReadAllUserID to begin a list, then drains it through readUsers. Simulator output is awaited
// with waitForLine, so a test can check which requests arrived or know that a command took effect
// before it goes on.
const QString Loopback = QStringLiteral("127.0.0.1");

struct User
{
    // The defaults for privilege and enabled differ from the values the tests expect (0 and true),
    // so a first GetAllUserInfo call that left them untouched would be noticed.
    int enroll = 0;
    QString name;
    QString card;
    QString password;
    int privilege = -1;
    bool enabled = false;
};

// The station's way through the user list: GetAllUserInfo and GetStrCardNumber in turn.
QList<User> readUsers(TCZKEM &device)
{
    QList<User> users;
    // One User is reused for the whole loop, so a field that a call fails to set keeps the
    // previous user's value. That is how a card number leaking into a user without a card would
    // show.
    User user;
    while (device.GetAllUserInfo(0, user.enroll, user.name, user.password, user.privilege,
                                 user.enabled)) {
        // The card belongs to the user GetAllUserInfo has just returned, so this must come before
        // the next loop test moves on.
        device.GetStrCardNumber(user.card);
        users.append(user);
    }
    return users;
}

} // namespace

class TestUsers : public QObject
{
    Q_OBJECT
private slots:
    void readsUsersAsEnrolled();
    void pagesThroughLargeLists_data();
    void pagesThroughLargeLists();
    void newlyEnrolledUserIsRead();
    void failedReadLeavesNoList();
};

void TestUsers::readsUsersAsEnrolled()
{
    // Six lines give four users: the comment and the blank line take no enrolment number. Only the
    // first semicolon splits card from name, so "; Jr." stays in the name, and card -1 reads back
    // as 4294967295, its unsigned 32-bit form.
    Simulator simulator({QStringLiteral("# a comment"), QStringLiteral("123;Ayşe Yılmaz"),
                         QStringLiteral("4294967295;Çağrı Öztürk"), QString(),
                         QStringLiteral(";Gülşen Işık"), QStringLiteral("-1;İsmail Ağaoğlu; Jr.")});
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    TCZKEM device;
    QVERIFY(device.Connect_Net(Loopback, simulator.port()));
    // Starts non-empty so that the check below proves a failed call clears its argument.
    QString card = QStringLiteral("unchanged");
    QVERIFY(!device.GetStrCardNumber(card)); // no user returned yet
    QVERIFY(card.isEmpty());

    for (int round = 0; round < 2; ++round) { // reading again starts the list over
        QVERIFY(device.ReadAllUserID(0));
        const QList<User> users = readUsers(device);
        QCOMPARE(users.size(), 4);
        QCOMPARE(users[0].enroll, 1);
        QCOMPARE(users[0].name, QStringLiteral("Ayşe Yılmaz"));
        QCOMPARE(users[0].card, QStringLiteral("123"));
        QCOMPARE(users[1].name, QStringLiteral("Çağrı Öztürk"));
        QCOMPARE(users[1].card, QStringLiteral("4294967295"));
        QCOMPARE(users[2].enroll, 3);
        QCOMPARE(users[2].name, QStringLiteral("Gülşen Işık"));
        QVERIFY(users[2].card.isEmpty());
        QCOMPARE(users[3].name, QStringLiteral("İsmail Ağaoğlu; Jr."));
        QCOMPARE(users[3].card, QStringLiteral("4294967295"));
        for (const User &user : users) {
            QVERIFY(user.password.isEmpty());
            QCOMPARE(user.privilege, 0);
            QVERIFY(user.enabled);
        }
        QVERIFY(!device.GetStrCardNumber(card)); // past the last user
    }
}

void TestUsers::pagesThroughLargeLists_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pages");

    // An empty list still costs one request, hence one page for zero users.
    QTest::newRow("none") << 0 << 1;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("exactly one page") << 1000 << 1;
    QTest::newRow("one more than a page") << 1001 << 2;
    QTest::newRow("12000") << 12000 << 12;
}

void TestUsers::pagesThroughLargeLists()
{
    QFETCH(int, count);
    QFETCH(int, pages);

    // Long names make pages larger than one socket read.
    const QString padding(90, QChar(u'ğ'));
    QStringList lines;
    // Cards are seven times the enrolment number, so user 3 has card 21 and a mix-up of the two
    // fields cannot pass.
    for (int i = 1; i <= count; ++i)
        lines.append(QStringLiteral("%1;Kişi %2 %3").arg(i * 7).arg(i).arg(padding));
    Simulator simulator(lines);
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    TCZKEM device;
    QVERIFY(device.Connect_Net(Loopback, simulator.port()));

    QVERIFY2(device.ReadAllUserID(0), qPrintable(device.lastError()));
    const QList<User> users = readUsers(device);
    QCOMPARE(users.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(users[i].enroll, i + 1);
        QCOMPARE(users[i].card, QString::number((i + 1) * 7));
    }
    // back() on an empty list is undefined, so the zero-user row skips this check.
    if (count > 0)
        QCOMPARE(users.back().name, QStringLiteral("Kişi %1 %2").arg(count).arg(padding));

    QCOMPARE(simulator.waitForLine(QStringLiteral("ReadAllUserID")),
             QStringLiteral("ReadAllUserID 0"));
    // Follow-up requests name the last user already received: 1001 users need "ReadAllUserID 0"
    // and then "ReadAllUserID 0 after 1000".
    for (int page = 1; page < pages; ++page)
        QCOMPARE(simulator.waitForLine(QStringLiteral("ReadAllUserID")),
                 QStringLiteral("ReadAllUserID 0 after %1").arg(page * 1000));
    // Requests share one connection, so once this one is logged, a surplus page request sent
    // earlier would be in the log too. Only then does the absence of "after 2000" for 1001 users
    // mean anything.
    QVERIFY(device.ReadRTLog(0)); // a request after the last page
    QVERIFY(!simulator.waitForLine(QStringLiteral("ReadRTLog")).isEmpty());
    QVERIFY(!simulator.lines()
                 .join(QLatin1Char('\n'))
                 .contains(QStringLiteral("after %1").arg(pages * 1000)));
}

void TestUsers::newlyEnrolledUserIsRead()
{
    Simulator simulator({QStringLiteral("123;Ayşe Yılmaz")});
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    TCZKEM device;
    QVERIFY(device.Connect_Net(Loopback, simulator.port()));
    QVERIFY(device.ReadAllUserID(0));
    QCOMPARE(readUsers(device).size(), 1);

    simulator.send(QStringLiteral("add 0042;Şule Çelik"));
    // Waiting for the confirmation keeps the second read from overtaking the enrolment.
    QCOMPARE(simulator.waitForLine(QStringLiteral("added")), QStringLiteral("added user 2"));
    QVERIFY(device.ReadAllUserID(0));
    const QList<User> users = readUsers(device);
    QCOMPARE(users.size(), 2);
    QCOMPARE(users[1].enroll, 2);
    QCOMPARE(users[1].name, QStringLiteral("Şule Çelik"));
    // Leading zeros are not kept: 0042 comes back as 42.
    QCOMPARE(users[1].card, QStringLiteral("42"));
}

void TestUsers::failedReadLeavesNoList()
{
    Simulator simulator({QStringLiteral("123;Ayşe Yılmaz")});
    QVERIFY2(simulator.isListening(), qPrintable(simulator.startError()));
    TCZKEM device;
    int disconnects = 0;
    device.OnDisConnected = [&](QObject *) { ++disconnects; };
    QVERIFY(device.Connect_Net(Loopback, simulator.port()));
    // This list is deliberately left unread, so the failed read below has a user to discard.
    QVERIFY(device.ReadAllUserID(0));

    simulator.send(QStringLiteral("drop"));
    QVERIFY(!simulator.waitForLine(QStringLiteral("dropped")).isEmpty());
    QVERIFY(!device.ReadAllUserID(0));
    QVERIFY(readUsers(device).isEmpty());
    // The drop and the failed read after it count as one disconnect, not two.
    QCOMPARE(disconnects, 1);
}

QTEST_GUILESS_MAIN(TestUsers)
#include "tst_users.moc"
