<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>ZH</source>
        <translation>中</translation>
    </message>
    <message>
        <source>EN</source>
        <translation>英</translation>
    </message>
    <message>
        <source>DE</source>
        <translation>德</translation>
    </message>
    <message>
        <source>FR</source>
        <translation>法</translation>
    </message>
</context>
<context>
    <name>CaptionSettingWidget</name>
    <message>
        <source>Extra small</source>
        <translation>特小</translation>
    </message>
    <message>
        <source>Small</source>
        <translation>小</translation>
    </message>
    <message>
        <source>Medium(default)</source>
        <translation>中（默认）</translation>
    </message>
    <message>
        <source>Big</source>
        <translation>大</translation>
    </message>
    <message>
        <source>Plus</source>
        <translation>特大</translation>
    </message>
</context>
</TS>
