<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de_DE">
<context>
    <name>AAA__Language__AAA</name>
    <message>
        <source>LANGUAGENAME</source>
        <translation>Deutsch</translation>
    </message>
</context>
<context>
    <name>Browser</name>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Would like to move the songs in the sub-crate into the parent crate? </source>
        <translation>Sollen die Titel der Unterkiste in die übergeordnete Kiste verschoben werden? </translation>
    </message>
    <message>
        <source>Cannot delete active session playlist</source>
        <translation>Die Playlist der laufenden Sitzung kann nicht gelöscht werden</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Add to Crates</source>
        <translation>Zu Kisten hinzufügen</translation>
    </message>
    <message>
        <source>Add to Playlist</source>
        <translation>Zur Playlist hinzufügen</translation>
    </message>
    <message>
        <source>Add to Database</source>
        <translation>Zur Datenbank hinzufügen</translation>
    </message>
    <message>
        <source>Add to Database Recursively</source>
        <translation>Mit Unterordnern zur Datenbank hinzufügen</translation>
    </message>
    <message>
        <source>* Add to new crate</source>
        <translation>* Zu neuer Kiste hinzufügen</translation>
    </message>
    <message>
        <source>* Add to new playlist</source>
        <translation>* Zu neuer Playlist hinzufügen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Analyze File(s)</source>
        <translation>Datei(en) analysieren</translation>
    </message>
    <message>
        <source>Analyze File(s) Recursively</source>
        <translation>Datei(en) mit Unterordnern analysieren</translation>
    </message>
    <message>
        <source>Load Playlist</source>
        <translation>Playlist laden</translation>
    </message>
    <message>
        <source>Create Crate</source>
        <translation>Kiste anlegen</translation>
    </message>
    <message>
        <source>Create Playlist</source>
        <translation>Playlist anlegen</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Duplicate</source>
        <translation>Duplizieren</translation>
    </message>
    <message>
        <source>Remove file(s)</source>
        <translation>Datei(en) entfernen</translation>
    </message>
    <message>
        <source>Stop analyzing</source>
        <translation>Analyse anhalten</translation>
    </message>
    <message>
        <source>Force Analyze File(s)</source>
        <translation>Datei(en) neu analysieren</translation>
    </message>
    <message>
        <source>Force Analyze File(s) Recursively</source>
        <translation>Datei(en) mit Unterordnern neu analysieren</translation>
    </message>
    <message>
        <source>Stop adding to DB</source>
        <translation>Hinzufügen zur Datenbank anhalten</translation>
    </message>
    <message>
        <source>ARTIST</source>
        <translation>INTERPRET</translation>
    </message>
    <message>
        <source>SONG</source>
        <translation>TITEL</translation>
    </message>
    <message>
        <source>ALBUM</source>
        <translation>ALBUM</translation>
    </message>
    <message>
        <source>TRACK #</source>
        <translation>NR.</translation>
    </message>
    <message>
        <source>BPM</source>
        <translation>BPM</translation>
    </message>
    <message>
        <source>KEY</source>
        <translation>TONART</translation>
    </message>
    <message>
        <source>GENRE</source>
        <translation>GENRE</translation>
    </message>
    <message>
        <source>LENGTH</source>
        <translation>LÄNGE</translation>
    </message>
    <message>
        <source>COMMENT</source>
        <translation>KOMMENTAR</translation>
    </message>
    <message>
        <source>COMMENT 1</source>
        <translation>KOMMENTAR 1</translation>
    </message>
    <message>
        <source>COMMENT 2</source>
        <translation>KOMMENTAR 2</translation>
    </message>
    <message>
        <source>TYPE</source>
        <translation>TYP</translation>
    </message>
    <message>
        <source>BITRATE</source>
        <translation>BITRATE</translation>
    </message>
    <message>
        <source>YEAR</source>
        <translation>JAHR</translation>
    </message>
    <message>
        <source>LABEL</source>
        <translation>LABEL</translation>
    </message>
    <message>
        <source>FILENAME</source>
        <translation>DATEINAME</translation>
    </message>
    <message>
        <source>Analyzing %1 (%2/%3 - %4%)</source>
        <comment>%1=song name, %2=analyzed song count, %3=total song countto analyze, 4=total percents</comment>
        <translation>Analysiere %1 (%2/%3 - %4%)</translation>
    </message>
    <message>
        <source>Playlist (*.m3u)</source>
        <translation>Playlist (*.m3u)</translation>
    </message>
    <message>
        <source>Open playlist</source>
        <translation>Playlist öffnen</translation>
    </message>
    <message>
        <source>INDEX</source>
        <translation>INDEX</translation>
    </message>
    <message>
        <source>DataBase</source>
        <translation>Datenbank</translation>
    </message>
    <message>
        <source>Snapshots</source>
        <translation>Snapshots</translation>
    </message>
    <message>
        <source>Music</source>
        <translation>Musik</translation>
    </message>
    <message>
        <source>iTunes library corrupt</source>
        <translation>iTunes-Mediathek beschädigt</translation>
    </message>
    <message>
        <source>iTunes</source>
        <translation>iTunes</translation>
    </message>
    <message>
        <source>Desktop</source>
        <translation>Schreibtisch</translation>
    </message>
    <message>
        <source>Playlists</source>
        <translation>Playlists</translation>
    </message>
    <message>
        <source>Gathering information on </source>
        <translation>Sammle Informationen über </translation>
    </message>
    <message>
        <source>Adding: %1 </source>
        <comment>%1=path to folder</comment>
        <translation>Hinzufügen: %1 </translation>
    </message>
    <message>
        <source>Crates</source>
        <translation>Kisten</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>Y</source>
        <comment>This key is to accept the message box</comment>
        <translation>J</translation>
    </message>
    <message>
        <source>ENTER</source>
        <comment>This key is to accept the message box</comment>
        <translation>ENTER</translation>
    </message>
    <message>
        <source>RETURN</source>
        <comment>This key is to accept the message box</comment>
        <translation>RETURN</translation>
    </message>
    <message>
        <source>N</source>
        <comment>This key is to reject the message box</comment>
        <translation>N</translation>
    </message>
    <message>
        <source>ESC</source>
        <comment>This key is to reject the message box</comment>
        <translation>ESC</translation>
    </message>
    <message>
        <source>Files not found</source>
        <translation>Dateien nicht gefunden</translation>
    </message>
    <message>
        <source>Cannot find one or more of the files used in this playlist. What would you like to do?</source>
        <translation>Eine oder mehrere Dateien dieser Playlist wurden nicht gefunden. Was möchten Sie tun?</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Ignorieren</translation>
    </message>
    <message>
        <source>I</source>
        <comment>This key is to ignore</comment>
        <translation>I</translation>
    </message>
    <message>
        <source>ESC</source>
        <comment>This key is to ignore</comment>
        <translation>ESC</translation>
    </message>
    <message>
        <source>Autoscan</source>
        <translation>Automatisch suchen</translation>
    </message>
    <message>
        <source>A</source>
        <comment>This key is to autoscan</comment>
        <translation>A</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Manuell</translation>
    </message>
    <message>
        <source>M</source>
        <comment>This key is to manual selection</comment>
        <translation>M</translation>
    </message>
    <message>
        <source>RETURN</source>
        <comment>This key is to manual selection</comment>
        <translation>RETURN</translation>
    </message>
    <message>
        <source>ENTER</source>
        <comment>This key is to manual selection</comment>
        <translation>ENTER</translation>
    </message>
    <message>
        <source>File found</source>
        <translation>Datei gefunden</translation>
    </message>
    <message>
        <source>Found: %1. Would you like to use this file for %2?</source>
        <translation>Gefunden: %1. Diese Datei für %2 verwenden?</translation>
    </message>
    <message>
        <source>ENTER</source>
        <comment>This key is to use file</comment>
        <translation>ENTER</translation>
    </message>
    <message>
        <source>ESC</source>
        <comment>This key is to continue search</comment>
        <translation>ESC</translation>
    </message>
    <message>
        <source>File not found</source>
        <translation>Datei nicht gefunden</translation>
    </message>
    <message>
        <source>Cannot find %1.</source>
        <translation>%1 wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>ENTER</source>
        <comment>This key is to close dialog.</comment>
        <translation>ENTER</translation>
    </message>
    <message>
        <source>Open Media File</source>
        <translation>Mediendatei öffnen</translation>
    </message>
    <message>
        <source>Media (%1)</source>
        <translation>Medien (%1)</translation>
    </message>
</context>
<context>
    <name>DataSpider</name>
    <message>
        <source>Calculating progress...</source>
        <translation>Fortschritt wird berechnet ...</translation>
    </message>
</context>
<context>
    <name>Deck</name>
    <message>
        <source>%1 BPM</source>
        <translation>%1 BPM</translation>
    </message>
    <message>
        <source>PLAY</source>
        <translation>PLAY</translation>
    </message>
    <message>
        <source>CUE</source>
        <translation>CUE</translation>
    </message>
    <message>
        <source>SYNC</source>
        <translation>SYNC</translation>
    </message>
    <message>
        <source>IN</source>
        <translation>IN</translation>
    </message>
    <message>
        <source>OUT</source>
        <translation>OUT</translation>
    </message>
    <message>
        <source>LOOP</source>
        <translation>LOOP</translation>
    </message>
    <message>
        <source>SET</source>
        <translation>SET</translation>
    </message>
    <message>
        <source>RESET</source>
        <translation>LÖSCHEN</translation>
    </message>
    <message>
        <source>TAP</source>
        <translation>TAP</translation>
    </message>
    <message>
        <source>KEY</source>
        <translation>KEY</translation>
    </message>
    <message>
        <source>RANGE</source>
        <translation>BEREICH</translation>
    </message>
    <message>
        <source>LOAD</source>
        <translation>LADEN</translation>
    </message>
</context>
<context>
    <name>EffectsRack</name>
    <message>
        <source>FX %1</source>
        <translation>FX %1</translation>
    </message>
    <message>
        <source>BYP</source>
        <translation>BYP</translation>
    </message>
    <message>
        <source>MIX</source>
        <translation>MIX</translation>
    </message>
    <message>
        <source>PRM</source>
        <translation>PAR</translation>
    </message>
    <message>
        <source>ON</source>
        <translation>EIN</translation>
    </message>
    <message>
        <source>FX</source>
        <translation>FX</translation>
    </message>
</context>
<context>
    <name>FatalWarning</name>
    <message>
        <source>FATAL ERROR!!!</source>
        <translation>SCHWERER FEHLER!!!</translation>
    </message>
</context>
<context>
    <name>GigTimer</name>
    <message>
        <source>GO</source>
        <translation>LOS</translation>
    </message>
    <message>
        <source>END</source>
        <translation>ENDE</translation>
    </message>
    <message>
        <source>RST</source>
        <translation>NULL</translation>
    </message>
</context>
<context>
    <name>HyperFxPad</name>
    <message>
        <source>HYPER FX</source>
        <translation>HYPER FX</translation>
    </message>
    <message>
        <source>PAD</source>
        <translation>PAD</translation>
    </message>
    <message>
        <source>PRM</source>
        <translation>PAR</translation>
    </message>
    <message>
        <source>MIX</source>
        <translation>MIX</translation>
    </message>
</context>
<context>
    <name>LearnOverlay</name>
    <message>
        <source>Learn: click the control of the surface to map.</source>
        <translation>Lernen: Klicken Sie das zuzuordnende Bedienelement der Oberfläche an.</translation>
    </message>
    <message>
        <source>Learn: move the controller's control for %1.</source>
        <translation>Lernen: Bewegen Sie das Bedienelement des Controllers für %1.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>LibraryActivity</name>
    <message>
        <source>Busy (%1)</source>
        <translation>Beschäftigt (%1)</translation>
    </message>
    <message>
        <source>Adding</source>
        <translation>Hinzufügen</translation>
    </message>
</context>
<context>
    <name>LibraryPanel</name>
    <message>
        <source>Search</source>
        <translation>Suche</translation>
    </message>
    <message>
        <source>Title, artist, album ...</source>
        <translation>Titel, Interpret, Album ...</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Verkleinern</translation>
    </message>
    <message>
        <source>Maximize</source>
        <translation>Maximieren</translation>
    </message>
</context>
<context>
    <name>LibrarySnapshots</name>
    <message>
        <source>No snapshots. Add one with the snapshot strip.</source>
        <translation>Keine Snapshots. Die Snapshot-Leiste legt neue an.</translation>
    </message>
    <message>
        <source>%1 (file missing)</source>
        <translation>%1 (Datei fehlt)</translation>
    </message>
    <message>
        <source>Latch</source>
        <translation>Einrasten</translation>
    </message>
</context>
<context>
    <name>MasterBar</name>
    <message>
        <source>MASTER</source>
        <translation>MASTER</translation>
    </message>
    <message>
        <source>CUE MIX</source>
        <translation>CUE MIX</translation>
    </message>
    <message>
        <source>PHONES</source>
        <translation>KOPFHÖRER</translation>
    </message>
    <message>
        <source>REC</source>
        <translation>AUFN.</translation>
    </message>
    <message>
        <source>Wave (*.wav)</source>
        <translation>Wave-Datei (*.wav)</translation>
    </message>
    <message>
        <source>TAP</source>
        <translation>TAP</translation>
    </message>
    <message>
        <source>CLICK</source>
        <translation>KLICK</translation>
    </message>
    <message>
        <source>SETUP</source>
        <translation>SETUP</translation>
    </message>
</context>
<context>
    <name>Mixer</name>
    <message>
        <source>STYLE</source>
        <translation>STIL</translation>
    </message>
</context>
<context>
    <name>MixerChannel</name>
    <message>
        <source>GAIN</source>
        <translation>GAIN</translation>
    </message>
    <message>
        <source>HIGH</source>
        <translation>HÖHEN</translation>
    </message>
    <message>
        <source>MID</source>
        <translation>MITTEN</translation>
    </message>
    <message>
        <source>LOW</source>
        <translation>BÄSSE</translation>
    </message>
    <message>
        <source>K</source>
        <translation>K</translation>
    </message>
    <message>
        <source>CUE</source>
        <translation>CUE</translation>
    </message>
    <message>
        <source>L</source>
        <translation>L</translation>
    </message>
    <message>
        <source>R</source>
        <translation>R</translation>
    </message>
</context>
<context>
    <name>MixerDebugWindow</name>
    <message>
        <source>Zorlet Mixer Debug</source>
        <translation>Zorlet Mixer-Diagnose</translation>
    </message>
</context>
<context>
    <name>PipeDebugWindow</name>
    <message>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufnehmen</translation>
    </message>
</context>
<context>
    <name>PreferencesAudioPage</name>
    <message>
        <source>Audio device</source>
        <translation>Audiogerät</translation>
    </message>
    <message>
        <source>Sample rate</source>
        <translation>Abtastrate</translation>
    </message>
    <message>
        <source>Buffer size</source>
        <translation>Puffergröße</translation>
    </message>
</context>
<context>
    <name>PreferencesControllersPage</name>
    <message>
        <source>MIDI devices</source>
        <translation>MIDI-Geräte</translation>
    </message>
    <message>
        <source>No MIDI device is connected.</source>
        <translation>Kein MIDI-Gerät ist angeschlossen.</translation>
    </message>
    <message>
        <source>Active</source>
        <translation>Aktiv</translation>
    </message>
    <message>
        <source>Inactive</source>
        <translation>Inaktiv</translation>
    </message>
    <message>
        <source>Search again</source>
        <translation>Erneut suchen</translation>
    </message>
    <message>
        <source>Beat clock</source>
        <translation>Beat-Clock</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>Eingang</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Ausgang</translation>
    </message>
    <message>
        <source>Mapping</source>
        <translation>Zuordnung</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Learn</source>
        <translation>Lernen</translation>
    </message>
    <message>
        <source>Save...</source>
        <translation>Speichern...</translation>
    </message>
    <message>
        <source>This device has no assignments. Press Learn, click a control of the surface, then move the controller's control.</source>
        <translation>Dieses Gerät hat keine Zuordnungen. Drücken Sie Lernen, klicken Sie ein Bedienelement der Oberfläche an und bewegen Sie dann das Bedienelement des Controllers.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Path of the control, e.g. /Engine/Deck1/Mixer/Volume</source>
        <translation>Pfad des Bedienelements, z. B. /Engine/Deck1/Mixer/Volume</translation>
    </message>
    <message>
        <source>Mapping (*.xml)</source>
        <translation>Zuordnung (*.xml)</translation>
    </message>
</context>
<context>
    <name>PreferencesDialog</name>
    <message>
        <source>Preferences</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Interface</source>
        <translation>Oberfläche</translation>
    </message>
    <message>
        <source>Mixing</source>
        <translation>Mischen</translation>
    </message>
    <message>
        <source>Timecode</source>
        <translation>Timecode</translation>
    </message>
    <message>
        <source>Controllers</source>
        <translation>Controller</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>PreferencesEnginePage</name>
    <message>
        <source>Skip protection</source>
        <translation>Aussetzerschutz</translation>
    </message>
    <message>
        <source>Relative mode behaviour</source>
        <translation>Verhalten im Relativmodus</translation>
    </message>
    <message>
        <source>Relative speed</source>
        <translation>Relatives Tempo</translation>
    </message>
    <message>
        <source>Set up known devices</source>
        <translation>Bekannte Geräte einrichten</translation>
    </message>
    <message>
        <source>Exclusive cue</source>
        <translation>Exklusives Vorhören</translation>
    </message>
    <message>
        <source>Reset speed on load</source>
        <translation>Laden setzt Tempo zurück</translation>
    </message>
    <message>
        <source>Auto gain (dB)</source>
        <translation>Auto-Gain (dB)</translation>
    </message>
    <message>
        <source>Tooltips</source>
        <translation>Tooltips</translation>
    </message>
    <message>
        <source>Transport mode</source>
        <translation>Transportmodus</translation>
    </message>
    <message>
        <source>Sync mode</source>
        <translation>Sync-Modus</translation>
    </message>
    <message>
        <source>Quantize to 16th</source>
        <translation>Auf 16tel quantisieren</translation>
    </message>
    <message>
        <source>Loop out mode</source>
        <translation>Loop-Ende</translation>
    </message>
    <message>
        <source>Quick loop size</source>
        <translation>Quick-Loop-Länge</translation>
    </message>
    <message>
        <source>Quick loop mode</source>
        <translation>Quick-Loop-Modus</translation>
    </message>
    <message>
        <source>Effects mode</source>
        <translation>Effektmodus</translation>
    </message>
    <message>
        <source>Search iTunes</source>
        <translation>iTunes durchsuchen</translation>
    </message>
    <message>
        <source>Search iPod</source>
        <translation>iPod durchsuchen</translation>
    </message>
    <message>
        <source>Load on a playing deck</source>
        <translation>Laden auf spielendes Deck</translation>
    </message>
    <message>
        <source>Musical style</source>
        <translation>Musikstil</translation>
    </message>
    <message>
        <source>Lowest BPM</source>
        <translation>Niedrigste BPM</translation>
    </message>
    <message>
        <source>Highest BPM</source>
        <translation>Höchste BPM</translation>
    </message>
    <message>
        <source>Reset sample counter</source>
        <translation>Sample-Zähler zurücksetzen</translation>
    </message>
    <message>
        <source>Sample counter</source>
        <translation>Sample-Zähler</translation>
    </message>
    <message>
        <source>Scratch sensitivity</source>
        <translation>Scratch-Empfindlichkeit</translation>
    </message>
    <message>
        <source>Nudge sensitivity</source>
        <translation>Nudge-Empfindlichkeit</translation>
    </message>
    <message>
        <source>Beat clock output offset</source>
        <translation>Beat-Clock-Versatz Ausgang</translation>
    </message>
    <message>
        <source>Beat clock input offset</source>
        <translation>Beat-Clock-Versatz Eingang</translation>
    </message>
    <message>
        <source>On MIDI stop</source>
        <translation>Bei MIDI-Stopp</translation>
    </message>
    <message>
        <source>Send MIDI beat flash</source>
        <translation>MIDI-Beat-Blinken senden</translation>
    </message>
    <message>
        <source>Platter speed tolerance</source>
        <translation>Teller-Tempotoleranz</translation>
    </message>
    <message>
        <source>Wheel stop time (%)</source>
        <translation>Jogwheel-Stoppzeit (%)</translation>
    </message>
</context>
<context>
    <name>PreferencesInterfacePage</name>
    <message>
        <source>Skin</source>
        <translation>Skin</translation>
    </message>
    <message>
        <source>Colour scheme</source>
        <translation>Farbschema</translation>
    </message>
    <message>
        <source>Scheme name</source>
        <translation>Name des Schemas</translation>
    </message>
    <message>
        <source>Name of a new scheme</source>
        <translation>Name eines neuen Schemas</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>Duplicate</source>
        <translation>Duplizieren</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Anwenden</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
</context>
<context>
    <name>PreferencesTimecodePage</name>
    <message>
        <source>Timecode input %1</source>
        <translation>Timecode-Eingang %1</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>Lead-in</source>
        <translation>Vorlauf</translation>
    </message>
    <message>
        <source>Threshold (dB)</source>
        <translation>Schwelle (dB)</translation>
    </message>
    <message>
        <source>Speed %1   Position %2   Error %3</source>
        <translation>Tempo %1   Position %2   Fehler %3</translation>
    </message>
</context>
<context>
    <name>SnapshotStrip</name>
    <message>
        <source>Add</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>Duplicate</source>
        <translation>Duplizieren</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
</context>
<context>
    <name>StateDeSerializer</name>
    <message>
        <source>Reading %1...</source>
        <comment>Progress in state de-serializer</comment>
        <translation>%1 wird gelesen...</translation>
    </message>
</context>
<context>
    <name>ValueText</name>
    <message>
        <source>None</source>
        <translation>Keins</translation>
    </message>
    <message>
        <source>All Styles</source>
        <translation>Alle Stile</translation>
    </message>
    <message>
        <source>Hip-Hop / Urban</source>
        <translation>Hip-Hop / Urban</translation>
    </message>
    <message>
        <source>Reggae / Dancehall</source>
        <translation>Reggae / Dancehall</translation>
    </message>
    <message>
        <source>Trip-Hop / Downtempo</source>
        <translation>Trip-Hop / Downtempo</translation>
    </message>
    <message>
        <source>Electronica / Acid-Jazz</source>
        <translation>Electronica / Acid-Jazz</translation>
    </message>
    <message>
        <source>House / Deep-House</source>
        <translation>House / Deep-House</translation>
    </message>
    <message>
        <source>Club / NRG</source>
        <translation>Club / NRG</translation>
    </message>
    <message>
        <source>Progressive House</source>
        <translation>Progressive House</translation>
    </message>
    <message>
        <source>Trance</source>
        <translation>Trance</translation>
    </message>
    <message>
        <source>Progressive Trance</source>
        <translation>Progressive Trance</translation>
    </message>
    <message>
        <source>Psy-Trance</source>
        <translation>Psy-Trance</translation>
    </message>
    <message>
        <source>Dark-Psy</source>
        <translation>Dark-Psy</translation>
    </message>
    <message>
        <source>Drum &amp; Bass / Jungle</source>
        <translation>Drum &amp; Bass / Jungle</translation>
    </message>
    <message>
        <source>IDM / Glitch</source>
        <translation>IDM / Glitch</translation>
    </message>
    <message>
        <source>Electro</source>
        <translation>Electro</translation>
    </message>
    <message>
        <source>Breakbeat</source>
        <translation>Breakbeat</translation>
    </message>
    <message>
        <source>Dub</source>
        <translation>Dub</translation>
    </message>
    <message>
        <source>Dubstep</source>
        <translation>Dubstep</translation>
    </message>
    <message>
        <source>Pop / Top40</source>
        <translation>Pop / Top40</translation>
    </message>
    <message>
        <source>Rock</source>
        <translation>Rock</translation>
    </message>
    <message>
        <source>Industrial</source>
        <translation>Industrial</translation>
    </message>
    <message>
        <source>Emo</source>
        <translation>Emo</translation>
    </message>
    <message>
        <source>Hardcore</source>
        <translation>Hardcore</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Eigene</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>No</source>
        <comment>HyperFX slot</comment>
        <translation>Keiner</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>On</source>
        <translation>Ein</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Absolute Rotation Angle</source>
        <translation>Absoluter Drehwinkel</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>Automatisch</translation>
    </message>
    <message>
        <source>Full</source>
        <translation>Vollständig</translation>
    </message>
    <message>
        <source>Adjust</source>
        <translation>Beim Einstellen</translation>
    </message>
    <message>
        <source>Reverse</source>
        <translation>Rückwärts</translation>
    </message>
    <message>
        <source>Bar</source>
        <translation>Takt</translation>
    </message>
    <message>
        <source>Beat</source>
        <translation>Beat</translation>
    </message>
    <message>
        <source>Tempo</source>
        <translation>Tempo</translation>
    </message>
    <message>
        <source>16th</source>
        <translation>16tel</translation>
    </message>
    <message>
        <source>Smart</source>
        <translation>Intelligent</translation>
    </message>
    <message>
        <source>Cut And Grow</source>
        <translation>Kürzen/Verlängern</translation>
    </message>
    <message>
        <source>Direct</source>
        <translation>Direkt</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Chain</source>
        <translation>Kette</translation>
    </message>
    <message>
        <source>Ask</source>
        <translation>Nachfragen</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Erlauben</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Verhindern</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Freewheel</source>
        <translation>Weiterlaufen</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Niedrig</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>Mittel</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Hoch</translation>
    </message>
    <message>
        <source>Very High</source>
        <translation>Sehr hoch</translation>
    </message>
    <message>
        <source>Zorlet Vinyl</source>
        <translation>Zorlet-Vinyl</translation>
    </message>
    <message>
        <source>Zorlet CD</source>
        <translation>Zorlet-CD</translation>
    </message>
    <message>
        <source>Deck A</source>
        <translation>Deck A</translation>
    </message>
    <message>
        <source>Deck B</source>
        <translation>Deck B</translation>
    </message>
    <message>
        <source>Deck C</source>
        <translation>Deck C</translation>
    </message>
    <message>
        <source>Deck D</source>
        <translation>Deck D</translation>
    </message>
    <message>
        <source>SAVE...</source>
        <translation>SPEICHERN...</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Duck</source>
        <translation>Absenken</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>Schnitt</translation>
    </message>
    <message>
        <source>Morph</source>
        <translation>Morph</translation>
    </message>
    <message>
        <source>MBC</source>
        <translation>MBC</translation>
    </message>
    <message>
        <source>HPF</source>
        <translation>HPF</translation>
    </message>
    <message>
        <source>Align</source>
        <translation>Versatz</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Tempo</translation>
    </message>
    <message>
        <source>Brake!</source>
        <translation>Bremse!</translation>
    </message>
    <message>
        <source>Attack</source>
        <translation>Attack</translation>
    </message>
    <message>
        <source>Release</source>
        <translation>Release</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Modus</translation>
    </message>
    <message>
        <source>SRATE</source>
        <translation>SRATE</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>Drive</translation>
    </message>
    <message>
        <source>Freq</source>
        <translation>Freq</translation>
    </message>
    <message>
        <source>BPF</source>
        <translation>BPF</translation>
    </message>
    <message>
        <source>FBK</source>
        <translation>FBK</translation>
    </message>
    <message>
        <source>Tap</source>
        <translation>Tap</translation>
    </message>
    <message>
        <source>Reverb</source>
        <translation>Hall</translation>
    </message>
    <message>
        <source>Flanger</source>
        <translation>Flanger</translation>
    </message>
    <message>
        <source>Delay</source>
        <translation>Delay</translation>
    </message>
    <message>
        <source>Dual-Filter</source>
        <translation>Doppelfilter</translation>
    </message>
    <message>
        <source>Distortion</source>
        <translation>Verzerrung</translation>
    </message>
    <message>
        <source>Phaser</source>
        <translation>Phaser</translation>
    </message>
    <message>
        <source>Strobe</source>
        <translation>Strobe</translation>
    </message>
    <message>
        <source>Brake</source>
        <translation>Bremse</translation>
    </message>
    <message>
        <source>Beat-Reverse</source>
        <translation>Beat-Umkehr</translation>
    </message>
    <message>
        <source>Repeat</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Re-Order</source>
        <translation>Umordnen</translation>
    </message>
    <message>
        <source>Resonator</source>
        <translation>Resonator</translation>
    </message>
    <message>
        <source>Compressor</source>
        <translation>Kompressor</translation>
    </message>
    <message>
        <source>Feedback</source>
        <translation>Rückkopplung</translation>
    </message>
    <message>
        <source>LFO</source>
        <translation>LFO</translation>
    </message>
    <message>
        <source>Rate</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Capture</source>
        <translation>Sampeln</translation>
    </message>
    <message>
        <source>S/L</source>
        <translation>S/L</translation>
    </message>
    <message>
        <source>Pitch</source>
        <translation>Tonhöhe</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Freeze</source>
        <translation>Halten</translation>
    </message>
    <message>
        <source>Reverse!</source>
        <translation>Rückw.!</translation>
    </message>
    <message>
        <source>8th/16th</source>
        <translation>8tel/16tel</translation>
    </message>
    <message>
        <source>Probability</source>
        <translation>Zufall</translation>
    </message>
    <message>
        <source>Invert</source>
        <translation>Invers</translation>
    </message>
    <message>
        <source>Keyboard</source>
        <translation>Tastatur</translation>
    </message>
    <message>
        <source>Default Device</source>
        <translation>Standardgerät</translation>
    </message>
</context>
<context>
    <name>ZorletApp</name>
    <message>
        <source>Creating Host</source>
        <comment>Splash screen progress message</comment>
        <translation>Host wird erstellt</translation>
    </message>
    <message>
        <source>Creating Client</source>
        <comment>Splash screen progress message</comment>
        <translation>Client wird erstellt</translation>
    </message>
    <message>
        <source>Initializing the File System</source>
        <comment>Splash screen progress message</comment>
        <translation>Dateisystem wird vorbereitet</translation>
    </message>
    <message>
        <source>Initializing Engine</source>
        <comment>Splash screen progress message</comment>
        <translation>Engine wird vorbereitet</translation>
    </message>
    <message>
        <source>Initializing Content</source>
        <comment>Splash screen progress message</comment>
        <translation>Inhalte werden vorbereitet</translation>
    </message>
    <message>
        <source>Initializing GUI</source>
        <comment>Splash screen progress message</comment>
        <translation>Oberfläche wird vorbereitet</translation>
    </message>
    <message>
        <source>Loading User Interface</source>
        <comment>Splash screen progress message</comment>
        <translation>Benutzeroberfläche wird geladen</translation>
    </message>
    <message>
        <source>Complete</source>
        <comment>Splash screen progress message</comment>
        <translation>Fertig</translation>
    </message>
</context>
<context>
    <name>ZorletEngine</name>
    <message>
        <source>Creating control layer ...</source>
        <translation>Steuerungsebene wird erstellt ...</translation>
    </message>
    <message>
        <source>Initializing Assignment system ...</source>
        <translation>Zuordnungssystem wird vorbereitet ...</translation>
    </message>
    <message>
        <source>Creating deck ... %1</source>
        <translation>Deck wird erstellt ... %1</translation>
    </message>
    <message>
        <source>Creating assignments infrastructure ...</source>
        <translation>Zuordnungen werden eingerichtet ...</translation>
    </message>
    <message>
        <source>Initializing MIDI subsystem ...</source>
        <translation>MIDI wird vorbereitet ...</translation>
    </message>
    <message>
        <source>Creating DSP ...</source>
        <translation>DSP wird erstellt ...</translation>
    </message>
    <message>
        <source>Initializing audio device manager ...</source>
        <translation>Audiogeräteverwaltung wird vorbereitet ...</translation>
    </message>
    <message>
        <source>Updating observers...</source>
        <translation>Beobachter werden aktualisiert ...</translation>
    </message>
</context>
<context>
    <name>ZorletFontDialog</name>
    <message>
        <source>Zorlet Font Tuner</source>
        <translation>Zorlet Schriftanpassung</translation>
    </message>
</context>
<context>
    <name>ZorletFontDialogLine</name>
    <message>
        <source>Path:</source>
        <translation>Pfad:</translation>
    </message>
    <message>
        <source>Font:</source>
        <translation>Schrift:</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Anwenden</translation>
    </message>
</context>
<context>
    <name>ZorletGUI</name>
    <message>
        <source>Deck %1 cannot load %2: %3.</source>
        <translation>Deck %1 kann %2 nicht laden: %3.</translation>
    </message>
    <message>
        <source>ENTER</source>
        <comment>This key is to accept the message box</comment>
        <translation>ENTER</translation>
    </message>
    <message>
        <source>ESC</source>
        <comment>This key is to reject the message box</comment>
        <translation>ESC</translation>
    </message>
    <message>
        <source>RETURN</source>
        <comment>This key is to accept the message box</comment>
        <translation>RETURN</translation>
    </message>
    <message>
        <source>The colour scheme could not be saved to %1; the previous file is kept (the log says why).</source>
        <translation>Das Farbschema konnte nicht unter %1 gespeichert werden; die bisherige Datei bleibt erhalten (das Protokoll nennt den Grund).</translation>
    </message>
    <message>
        <source>The snapshot could not be saved as %1: %2.</source>
        <translation>Der Snapshot konnte nicht als %1 gespeichert werden: %2.</translation>
    </message>
    <message>
        <source>Your keyboard mapping %1 cannot be read: %2. It is set aside as %3; the preset mapping is used.</source>
        <comment>%2 says why</comment>
        <translation>Ihre Tastaturbelegung %1 kann nicht gelesen werden: %2. Die Datei liegt jetzt unter %3; die vorgegebene Belegung wird verwendet.</translation>
    </message>
    <message>
        <source>Your keyboard mapping %1 cannot be read. The preset mapping is used; your file is left as it is.</source>
        <translation>Ihre Tastaturbelegung %1 kann nicht gelesen werden. Die vorgegebene Belegung wird verwendet; Ihre Datei bleibt unverändert.</translation>
    </message>
    <message>
        <source>Your controller mapping %1 cannot be read: %2. It is set aside as %3; the controller&apos;s preset mapping is used where there is one.</source>
        <comment>%2 says why</comment>
        <translation>Ihre Controller-Belegung %1 kann nicht gelesen werden: %2. Die Datei liegt jetzt unter %3; wo es für den Controller eine vorgegebene Belegung gibt, wird sie verwendet.</translation>
    </message>
    <message>
        <source>Your controller mapping %1 cannot be read. The controller&apos;s preset mapping is used where there is one; your file is left as it is.</source>
        <translation>Ihre Controller-Belegung %1 kann nicht gelesen werden. Wo es für den Controller eine vorgegebene Belegung gibt, wird sie verwendet; Ihre Datei bleibt unverändert.</translation>
    </message>
    <message>
        <source>it holds more than %1 assignments</source>
        <translation>die Datei enthält mehr als %1 Zuordnungen</translation>
    </message>
    <message>
        <source>it holds no assignment, only &lt;%1&gt;</source>
        <translation>die Datei enthält keine Zuordnung, nur &lt;%1&gt;</translation>
    </message>
    <message>
        <source>no entry names its key</source>
        <translation>kein Eintrag nennt seine Taste</translation>
    </message>
    <message>
        <source>no input entry names its note or controller</source>
        <translation>kein Eingangseintrag nennt seine Note oder seinen Controller</translation>
    </message>
    <message>
        <source>Your library %1 cannot be read, and it could not be set aside. The library stays empty in this run; the file is left as it is.</source>
        <translation>Ihre Bibliothek %1 kann nicht gelesen werden und konnte nicht beiseitegelegt werden. Die Bibliothek bleibt in diesem Lauf leer; die Datei bleibt unverändert.</translation>
    </message>
    <message>
        <source>Your library %1 cannot be read: it is damaged. It is set aside as %2, and the library starts empty.</source>
        <translation>Ihre Bibliothek %1 kann nicht gelesen werden: sie ist beschädigt. Die Datei liegt jetzt unter %2, und die Bibliothek beginnt leer.</translation>
    </message>
    <message>
        <source>Your library %1 cannot be read: the program may not open it. The library stays empty in this run and keeps nothing you add to it; the file is left as it is.</source>
        <translation>Ihre Bibliothek %1 kann nicht gelesen werden: das Programm darf sie nicht öffnen. Die Bibliothek bleibt in diesem Lauf leer und behält nichts, was Sie hinzufügen; die Datei bleibt unverändert.</translation>
    </message>
    <message>
        <source>Your library in %1 cannot be opened: %2. The library stays empty in this run and keeps nothing you add to it.</source>
        <translation>Ihre Bibliothek in %1 kann nicht geöffnet werden: %2. Die Bibliothek bleibt in diesem Lauf leer und behält nichts, was Sie hinzufügen.</translation>
    </message>
    <message>
        <source>Your library in %1 cannot be changed: %2. What you change in it in this run is not kept.</source>
        <translation>Ihre Bibliothek in %1 kann nicht geändert werden: %2. Was Sie in diesem Lauf an ihr ändern, bleibt nicht erhalten.</translation>
    </message>
    <message>
        <source>Your library cannot store what it is given in %1: %2. The tracks you play and the songs and playlists you add are not kept while this lasts.</source>
        <translation>Ihre Bibliothek kann in %1 nicht speichern, was sie erhält: %2. Die Titel, die Sie spielen, und die Titel und Playlists, die Sie hinzufügen, bleiben nicht erhalten, solange das anhält.</translation>
    </message>
    <message>
        <source>The playlist file %1 cannot be written: %2. Your library keeps the playlist; the playlist files in %3 are not updated while this lasts.</source>
        <translation>Die Playlist-Datei %1 kann nicht geschrieben werden: %2. Ihre Bibliothek behält die Playlist; die Playlist-Dateien in %3 werden nicht aktualisiert, solange das anhält.</translation>
    </message>
    <message>
        <source>the folder cannot be written to (%1)</source>
        <translation>in den Ordner kann nicht geschrieben werden (%1)</translation>
    </message>
    <message>
        <source>the file cannot be written to (%1)</source>
        <translation>in die Datei kann nicht geschrieben werden (%1)</translation>
    </message>
    <message>
        <source>the disk is full</source>
        <translation>der Datenträger ist voll</translation>
    </message>
    <message>
        <source>The recording into %1 stopped: %2. The file keeps the first %3 of it.</source>
        <translation>Die Aufnahme in %1 wurde angehalten: %2. Die Datei behält die ersten %3 davon.</translation>
    </message>
    <message>
        <source>The recording into %1 stopped: %2. The file holds no readable audio.</source>
        <translation>Die Aufnahme in %1 wurde angehalten: %2. Die Datei enthält keinen lesbaren Ton.</translation>
    </message>
    <message>
        <source>The recording into %1 begins %2 late: its folder did not answer within the %3 the recorder keeps meanwhile.</source>
        <translation>Die Aufnahme in %1 beginnt %2 zu spät: ihr Ordner hat nicht innerhalb der %3 geantwortet, die der Rekorder so lange bereithält.</translation>
    </message>
    <message>
        <source>The recording into %1 lacks %2 of its audio at %3: its folder did not answer within the %4 the recorder keeps meanwhile.</source>
        <translation>In der Aufnahme in %1 fehlen %2 bei %3: ihr Ordner hat nicht innerhalb der %4 geantwortet, die der Rekorder so lange bereithält.</translation>
    </message>
    <message>
        <source>The recording into %1 was lost: it stopped before any audio reached it.</source>
        <translation>Die Aufnahme in %1 ging verloren: sie endete, bevor Ton sie erreichte.</translation>
    </message>
    <message>
        <source>The recording into %1 was lost: its file could not be made once its folder answered.</source>
        <translation>Die Aufnahme in %1 ging verloren: ihre Datei konnte nicht angelegt werden, als ihr Ordner wieder antwortete.</translation>
    </message>
    <message>
        <source>The recording into %1 was lost: its folder did not answer within the %2 the recorder keeps meanwhile.</source>
        <translation>Die Aufnahme in %1 ging verloren: ihr Ordner hat nicht innerhalb der %2 geantwortet, die der Rekorder so lange bereithält.</translation>
    </message>
    <message>
        <source>%1 h %2 min %3 s</source>
        <translation>%1 h %2 min %3 s</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>the file cannot be opened</source>
        <translation>die Datei kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>files of this type cannot be played</source>
        <translation>Dateien dieses Typs können nicht abgespielt werden</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>This Deck is currently playing!  Are you sure you want to load to this deck?</source>
        <translation>Dieses Deck spielt gerade!  Soll wirklich auf dieses Deck geladen werden?</translation>
    </message>
    <message>
        <source>This Deck is currently playing!  Are you sure you want to unload it?</source>
        <translation>Dieses Deck spielt gerade!  Soll es wirklich entladen werden?</translation>
    </message>
    <message>
        <source>This action will ERASE QuickCues on this track! Do you want to proceed?</source>
        <translation>Dieser Schritt LÖSCHT die Quick Cues dieses Titels! Fortfahren?</translation>
    </message>
    <message>
        <source>Reseting the tempo will ERASE ALL Tempo Anchors in this track! After doing so, entering a tempo manually will be possible. Do you want to proceed?</source>
        <translation>Das Zurücksetzen des Tempos LÖSCHT ALLE Tempoanker dieses Titels! Danach kann ein Tempo von Hand eingegeben werden. Fortfahren?</translation>
    </message>
    <message>
        <source>Do you really want to QUIT Zorlet?</source>
        <translation>Zorlet wirklich BEENDEN?</translation>
    </message>
    <message>
        <source>A restart of Zorlet is necessary to apply the selected language.</source>
        <translation>Die gewählte Sprache gilt nach einem Neustart von Zorlet.</translation>
    </message>
    <message>
        <source>This action can lead to crashes for certain controller setups.
Please make sure you have tested this with your hardware setup before trying in front of the audience.
Do you want to proceed?</source>
        <translation>Dieser Schritt kann bei manchen Controller-Aufbauten zu Abstürzen führen.
Bitte mit dem eigenen Aufbau testen, bevor es vor Publikum eingesetzt wird.
Fortfahren?</translation>
    </message>
    <message>
        <source>A Deck is currently playing!  Changing the timestretch mode will stop the playback.  Do you want to proceed?</source>
        <translation>Ein Deck spielt gerade!  Ein Wechsel der Zeitdehnung hält die Wiedergabe an.  Fortfahren?</translation>
    </message>
    <message>
        <source>Save File</source>
        <translation>Datei speichern</translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>Datei öffnen</translation>
    </message>
    <message>
        <source>Open Dir</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message>
        <source>the file is not there (moved, renamed or on a drive that is not connected)</source>
        <translation>die Datei ist nicht da (verschoben, umbenannt oder auf einem Laufwerk, das nicht angeschlossen ist)</translation>
    </message>
    <message>
        <source>it is a folder, not a music file</source>
        <translation>es ist ein Ordner, keine Musikdatei</translation>
    </message>
    <message>
        <source>it is a pipe or a device, not a music file</source>
        <translation>es ist eine Pipe oder ein Gerät, keine Musikdatei</translation>
    </message>
    <message>
        <source>The device configuration</source>
        <translation>Die Gerätekonfiguration</translation>
    </message>
    <message>
        <source>The engine state</source>
        <translation>Der gespeicherte Zustand der Engine</translation>
    </message>
    <message>
        <source>%1 %2 cannot be read: %3. It is set aside as %4, and the defaults are used.</source>
        <comment>%1 names the file, as in &quot;The device configuration&quot;; %3 says why</comment>
        <translation>%1 %2 kann nicht gelesen werden: %3. Die Datei liegt jetzt unter %4, und es gelten die Voreinstellungen.</translation>
    </message>
    <message>
        <source>it is damaged</source>
        <translation>die Datei ist beschädigt</translation>
    </message>
    <message>
        <source>the root element is &lt;%1&gt;, not &lt;%2&gt;</source>
        <translation>das Wurzelelement ist &lt;%1&gt;, nicht &lt;%2&gt;</translation>
    </message>
    <message>
        <source>it holds no &lt;subset name=&quot;%1&quot;&gt;</source>
        <translation>die Datei enthält kein &lt;subset name=&quot;%1&quot;&gt;</translation>
    </message>
    <message>
        <source>%1 %2 cannot be read, and no copy of it could be kept. The defaults are used in this run; the file is left as it is.</source>
        <comment>%1 names the file, as in &quot;The device configuration&quot;</comment>
        <translation>%1 %2 kann nicht gelesen werden, und es konnte keine Kopie davon angelegt werden. In diesem Lauf gelten die Voreinstellungen; die Datei bleibt, wie sie ist.</translation>
    </message>
    <message>
        <source>%1 %2 cannot be read: the program may not open it. The defaults are used in this run; the file is left as it is and not saved over.</source>
        <comment>%1 names the file, as in &quot;The device configuration&quot;</comment>
        <translation>%1 %2 kann nicht gelesen werden: das Programm darf die Datei nicht öffnen. In diesem Lauf gelten die Voreinstellungen; die Datei bleibt unverändert und wird nicht überschrieben.</translation>
    </message>
    <message>
        <source>The settings could not be saved to %1: %2. The previous file is kept; the changes are saved when the file can be written again.</source>
        <translation>Die Einstellungen konnten nicht in %1 gespeichert werden: %2. Die bisherige Datei bleibt erhalten; die Änderungen werden gespeichert, sobald die Datei wieder geschrieben werden kann.</translation>
    </message>
    <message>
        <source>The settings could not be saved to %1: %2. There is no previous file; the settings are saved when the file can be written again.</source>
        <translation>Die Einstellungen konnten nicht in %1 gespeichert werden: %2. Eine bisherige Datei gibt es nicht; die Einstellungen werden gespeichert, sobald die Datei wieder geschrieben werden kann.</translation>
    </message>
    <message>
        <source>Your settings file %1 cannot be read: it is damaged. It is set aside as %2, and the defaults are used.</source>
        <translation>Ihre Einstellungsdatei %1 kann nicht gelesen werden: sie ist beschädigt. Die Datei liegt jetzt unter %2, und es gelten die Voreinstellungen.</translation>
    </message>
    <message>
        <source>Your settings file %1 cannot be read, and it could not be set aside. The defaults are used in this run; the file is left as it is.</source>
        <translation>Ihre Einstellungsdatei %1 kann nicht gelesen werden und konnte nicht beiseitegelegt werden. In diesem Lauf gelten die Voreinstellungen; die Datei bleibt unverändert.</translation>
    </message>
    <message>
        <source>Your settings file %1 cannot be read: the program may not open it. The defaults are used in this run; the file is left as it is and not saved over.</source>
        <translation>Ihre Einstellungsdatei %1 kann nicht gelesen werden: das Programm darf sie nicht öffnen. In diesem Lauf gelten die Voreinstellungen; die Datei bleibt unverändert und wird nicht überschrieben.</translation>
    </message>
    <message>
        <source>Your settings file %1 cannot be read whole: what it holds for %2 cannot be read and is left out, the rest is used. A copy of the file as it was is kept as %3.</source>
        <translation>Ihre Einstellungsdatei %1 kann nicht ganz gelesen werden: was sie für %2 enthält, ist nicht lesbar und wird weggelassen, der Rest wird verwendet. Eine Kopie der Datei im bisherigen Zustand liegt unter %3.</translation>
    </message>
    <message>
        <source>Your settings file %1 cannot be read whole: what it holds for %2 cannot be read and is left out, the rest is used. No copy of the file could be kept, so it is left as it is and not saved over in this run.</source>
        <translation>Ihre Einstellungsdatei %1 kann nicht ganz gelesen werden: was sie für %2 enthält, ist nicht lesbar und wird weggelassen, der Rest wird verwendet. Es konnte keine Kopie der Datei angelegt werden; sie bleibt daher unverändert und wird in diesem Lauf nicht überschrieben.</translation>
    </message>
    <message>
        <source>the file is empty</source>
        <translation>die Datei ist leer</translation>
    </message>
    <message>
        <source>the file may not be read</source>
        <translation>die Datei darf nicht gelesen werden</translation>
    </message>
    <message>
        <source>the file is damaged or holds no audio that can be played</source>
        <translation>die Datei ist beschädigt oder enthält kein abspielbares Audio</translation>
    </message>
    <message>
        <source>Y</source>
        <comment>This key is to accept the message box</comment>
        <translation>J</translation>
    </message>
    <message>
        <source>N</source>
        <comment>This key is to reject the message box</comment>
        <translation>N</translation>
    </message>
    <message>
        <source>C</source>
        <comment>This key is to close the message box</comment>
        <translation>S</translation>
    </message>
</context>
<context>
    <name>vyrDeviceIdentifier</name>
    <message>
        <source>Unknown</source>
        <comment>vyrDeviceIdentifier - Unknown Device real name</comment>
        <translation>Unknown</translation>
    </message>
</context>
</TS>
