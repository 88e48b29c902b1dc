#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

// The tables of a unit test: which unit channels exist, which connector board pins
// are wired to them and which voltages to expect. Fixed data per product; the one
// product with a test is 33. The measured values (snapshot, pin voltages) are kept
// beside the tables they belong to.
class TestAlgorithm {
    Q_GADGET
public:
    // How an analog output is loaded: it falls as the level rises, rises from a
    // floor, or is a voltage output rising from 0.
    enum AOutTypes { aotSub = 0, aotAdd = 1, aotVolt = 2 };
    Q_ENUM(AOutTypes)

    // Empties every table and sets every number to 0, then loads the tables of the
    // product; false (tables left empty) when the product has no test.
    bool loadAlgorithm(int product);
    void clearAlgorithm();

    int connectorPinCount = 0;
    int snapshotAnalogCount = 0;
    int snapshotDigitalCount = 0;
    int digitalInputCount = 0;
    QStringList digitalInputPins;
    QVector<bool> digitalInputStates;
    QVector<int> digitalInputChannels2;
    QVector<bool> digitalInputFlags2;
    QVector<double> digitalInputVoltages2;
    QStringList digitalOutputPins;
    QVector<int> digitalOutputMasks;
    int analogInputCount = 0;
    QVector<double> analogInputVoltages;
    QStringList analogInputPins;
    QVector<int> analogInputChannels;
    int analogInputLastChannel = 0;
    QStringList analogOutputPins;
    QStringList analogOutputPins2;
    QVector<AOutTypes> analogOutputTypes;
    QVector<int> analogOutputSteps;
    QVector<QVector<double>> analogOutputExpected;
    QVector<double> connectorPinVoltages;
};
