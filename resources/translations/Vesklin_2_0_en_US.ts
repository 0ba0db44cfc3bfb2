<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="en_US">
<context>
    <name>AAA__Language__AAA</name>
    <message>
        <source>LANGUAGENAME</source>
        <translation>English</translation>
    </message>
</context>
</TS>
