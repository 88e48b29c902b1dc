#pragma once

#include "testalgorithm.h"

#include <QObject>
#include <QString>
#include <QStringList>

class SharedVar;
class programshared;

// The test-unit operation: restarts and configures the unit, drives and measures its
// inputs and outputs through the connector board against the tables of its product,
// and closes every attempt with the unit restored, the board's LED showing the
// outcome and, on the final outcome, the user and the page told.
//
// Every stage returns true when it failed; the stage that fails has already set the
// result code and the failure text and closed the attempt through finishTest.
class TestUnit : public QObject, public TestAlgorithm {
    Q_OBJECT
public:
    enum BridgeTypes { btResistor = 0, btDiode = 1 };
    Q_ENUM(BridgeTypes)

    // The configuration images: image 1 is written at the start of every attempt,
    // image 2 loads the digital inputs for their third check.
    static const QStringList configurationImages;
    // The autostart marker's bytes at FF2 and FF3.
    static const QStringList markerEntries;
    // How long the board's pins and the unit's outputs take to settle before a reading.
    static constexpr int settleMs = 250;
    // Attempts of every connector board command.
    static constexpr int connectorAttempts = 3;

    TestUnit(SharedVar* shared, programshared* program, QObject* parent = nullptr);

    // Test driver.
    void beginTest(int attempt, const QString& eepromChecksum);
    bool openConnector(const QString& portName);
    bool checkSoftwareVersions(const QString& applicationChecksum,
        const QString& coprocessorChecksum, const QString& eepromChecksum);
    bool startUnit(int attempt, int storedConfigurationLength);
    bool setupTestAlgorithm();
    bool testDigitalInputs();
    bool testDigitalOutputs();
    bool testAnalogInputs();
    bool testAnalogOutputs();
    bool endTest();
    // Closes the attempt. Returns true when the attempt counts as failed: always after
    // a failed stage, and after a passing run when the unit could not be restored or
    // its EEPROM check fails.
    bool finishTest(bool ok);

    // Connector board commands; each true on failure, after its attempts.
    bool sendConnectorCommand(const QString& name, const QByteArray& data, int index);
    bool QKBa1();
    bool QKB_standardConfiguration();
    bool QKB_SetDOut(const QString& pin, bool lowNibble, bool highNibble);
    bool QKB_ReadAInPin(const QString& pin);
    bool QKB_ReadAIn();

    // Unit input and output commands; each true on failure.
    bool writeUnitConfiguration(const QString& image, bool restoring);
    bool setUnitAnalogOutput(int channel, int level);
    bool setUnitDigitalOutputs(int value);
    bool readUnitInputSnapshot();

    bool retryAllowed = false;
    bool connectorInUse = false;
    bool autostartFlagCleared = false;
    bool newSoftwareFound = false;
    bool configurationSaved = false;
    bool reportToPage = false;
    int attempt = 0;
    QString productCode;
    QStringList unitConfigurations;
    QString savedConfiguration;
    int savedConfigurationLength = 0;
    int savedConfigurationChecksum = 0;
    QString eepromChecksum;
    QString failureMessage;
    QStringList failureLines;
    QString progressScript;

private:
    bool testDigitalInputs2();
    bool testDigitalOutputs2();
    bool testAnalogInputs2();
    bool testAnalogOutputs2();
    // Stores the code and the text of the key, closes the attempt as failed; true.
    bool fail(const QString& key, const QString& code);
    // Closes a failed stage whose code is already in resultCode.
    bool failStage(const QString& key);
    void progressStep(int percent);
    bool unitExchangeFailed() const;
    bool readEepromByte(const QString& address, QString* value);

    SharedVar* shared;
    programshared* program;
};
