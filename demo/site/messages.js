// Message keys: the desktop program looks these globals up by name and shows
// their text with a result code. German or English, chosen by the page.
(function () {
  var german = /[?&]lang=de\b/.test(location.search) ||
               (!/[?&]lang=/.test(location.search) && /^de\b/.test(navigator.language || ""));
  var texts = {
    PROGRAM2connectorsfound: ["Zwei Anschlussplatinen gefunden.", "Two connector boards found."],
    PROGRAManalogueiomaybedefect: ["Analoge Ein-/Ausgänge eventuell defekt.", "Analog inputs/outputs may be defective."],
    PROGRAMchartransmissionfailed: ["Zeichenübertragung fehlgeschlagen.", "Character transmission failed."],
    PROGRAMconfigfailed: ["Konfiguration fehlgeschlagen.", "Configuration failed."],
    PROGRAMconsultdistributer: ["Bitte wenden Sie sich an Ihren Händler.", "Please consult your distributor."],
    // The program puts the serial number's last two parts behind this text.
    PROGRAMdorvapexcompleted: ["Programmierung abgeschlossen: ", "Programming completed: "],
    PROGRAMdorvaplexnotfound: ["Gerät nicht gefunden.", "Unit not found."],
    PROGRAMeepromfailed: ["EEPROM-Programmierung fehlgeschlagen.", "EEPROM programming failed."],
    PROGRAMerrordigitaliomaybedefect: ["Digitale Ein-/Ausgänge eventuell defekt.", "Digital inputs/outputs may be defective."],
    PROGRAMerrorflashfailed: ["Flash-Programmierung fehlgeschlagen.", "Flash programming failed."],
    PROGRAMerrorreadingeeprom: ["Fehler beim Lesen des EEPROM.", "Error reading the EEPROM."],
    PROGRAMerrorwhileprogrammingflash: ["Fehler beim Programmieren des Flash.", "Error while programming the flash."],
    PROGRAMerrorwhilestarting: ["Fehler beim Starten.", "Error while starting."],
    PROGRAMhexfilenotok: ["HEX-Datei fehlerhaft.", "HEX file not valid."],
    PROGRAMmorethanoneunit: ["Mehr als ein Gerät angeschlossen.", "More than one unit connected."],
    PROGRAMnoautostartflag: ["Autostart-Kennung fehlt.", "Autostart flag missing."],
    PROGRAMnoconnectorfound: ["Keine Anschlussplatine gefunden.", "No connector board found."],
    PROGRAMnoproductcode: ["Kein Produktcode.", "No product code."],
    PROGRAMnotestalgorithm: ["Kein Testablauf für Produkt ", "No test algorithm for product "],
    PROGRAMnotestalgorithmserialnumber: ["Für diese Seriennummer gibt es keinen Testablauf.", "There is no test algorithm for this serial number."],
    PROGRAMopenserialporterror: ["Die serielle Schnittstelle kann nicht geöffnet werden.", "The serial port cannot be opened."],
    PROGRAMpercenttestfailed: ["Test fehlgeschlagen.", "Test failed."],
    PROGRAMreadingunitdata: ["Gerätedaten werden gelesen ...", "Reading unit data ..."],
    PROGRAMsoftwaredeleted: ["Software gelöscht.", "Software deleted."],
    PROGRAMtestfailedchecksetup: ["Test fehlgeschlagen. Bitte Aufbau prüfen und wiederholen?", "Test failed. Please check the setup. Repeat?"],
    PROGRAMtestwarning: ["Achtung: Der Test schaltet die Ausgänge des Geräts.", "Caution: the test switches the unit's outputs."],
    PROGRAMtimeout: ["Zeitüberschreitung bei der Kommunikation mit dem Gerät.", "Time-out while talking to the unit."],
    PROGRAMunknownhardware: ["Unbekannte Hardware: ", "Unknown hardware: "],
    PROGRAMvincannotbeprogrammedwithserial: ["Dieses Gerät darf mit dieser Seriennummer nicht bearbeitet werden.", "This unit may not be used with this serial number."],
    PRORGAMnewsoftware: ["Neue Software gefunden.", "New software found."]
  };
  for (var key in texts)
    window[key] = texts[key][german ? 0 : 1];
  window.demoGerman = german;
})();
