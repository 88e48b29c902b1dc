/*
 * Constructs programshared, which only passes its parent on to QObject.
 */
#include "programshared.h"

programshared::programshared(QObject *parent)
    : QObject(parent)
{
}
