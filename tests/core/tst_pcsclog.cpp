// SPDX-License-Identifier: GPL-3.0-or-later
// The log lines of the contactless card reader's faults.
#include "PcscLog.h"

#include <QTest>

// Compares the log text for each kind of reader fault, and for readers that are ready, with the
// exact Turkish line expected. Both functions under test are called with plain values and no
// reader or service is needed, so a row is just a fault, its detail and the line.
class PcscLogTest : public QObject
{
    Q_OBJECT

private slots:
    void faultLine_data();
    void faultLine();
    void readyLine();
};

void PcscLogTest::faultLine_data()
{
    QTest::addColumn<PcscFault>("fault");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("line");

    // Rows with an empty detail expect a line without a colon; the others expect the detail after
    // ": ".
    QTest::newRow("no service") << PcscFault::NoService << ""
                                << "***** Kart okuyucu hizmeti (pcscd) çalışmıyor *****";
    QTest::newRow("service lost")
        << PcscFault::ServiceLost << ""
        << "***** Kart okuyucu hizmeti (pcscd) durdu ya da yeniden başladı *****";
    QTest::newRow("no reader") << PcscFault::NoReader << ""
                               << "***** Takılı kart okuyucu yok *****";
    QTest::newRow("reader missing") << PcscFault::ReaderMissing << "ACS ACR122U"
                                    << "***** Kart okuyucu bulunamadı: ACS ACR122U *****";
    QTest::newRow("reader removed")
        << PcscFault::ReaderRemoved << "ACS ACR122U PICC Interface 00 00"
        << "***** Kart okuyucu çıkarıldı: ACS ACR122U PICC Interface 00 00 *****";
    // The detail has a colon and brackets of its own and must come through unchanged inside the
    // stars.
    QTest::newRow("card unreadable")
        << PcscFault::CardUnreadable
        << "Virtual PCD 00 00: kart GET DATA komutunu geri çevirdi (6A 81)"
        << "***** Kart okunamadı: Virtual PCD 00 00: kart GET DATA komutunu geri çevirdi (6A 81) "
           "*****";
    QTest::newRow("other failure") << PcscFault::Failure << "Internal error."
                                   << "***** Kart okuyucu hatası: Internal error. *****";
}

void PcscLogTest::faultLine()
{
    QFETCH(PcscFault, fault);
    QFETCH(QString, detail);
    QTEST(pcscFaultLine(fault, detail), "line");
}

void PcscLogTest::readyLine()
{
    // Reader names are joined by a comma and a space in the order given, and unlike a fault the
    // line has no stars.
    QCOMPARE(
        pcscReadyLine({QStringLiteral("Virtual PCD 00 00"), QStringLiteral("Virtual PCD 00 01")}),
        QStringLiteral("Kart okuyucu hazır: Virtual PCD 00 00, Virtual PCD 00 01"));
}

QTEST_APPLESS_MAIN(PcscLogTest)
#include "tst_pcsclog.moc"
