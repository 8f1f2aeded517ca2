<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Window</name>
    <message>
        <source>%1istenen port açık değil</source>
        <translation>%1: the requested port is not open</translation>
    </message>
    <message>
        <source>%1başka bişi port</source>
        <translation>%1: port error</translation>
    </message>
    <message>
        <source>%1Port açık değil</source>
        <translation>%1: port not open</translation>
    </message>
    <message>
        <source>%1HATA!</source>
        <translation>%1: ERROR!</translation>
    </message>
    <message>
        <source>Kart ID: </source>
        <translation>Card ID: </translation>
    </message>
    <message>
        <source>Kart Yok</source>
        <translation>No card</translation>
    </message>
    <message>
        <source>Log Data: </source>
        <translation>Log record: </translation>
    </message>
    <message>
        <source>Saat Bozuk</source>
        <translation>Clock fault</translation>
    </message>
    <message>
        <source>%1başka bişi port%2</source>
        <translation>%1: port error on port %2</translation>
    </message>
    <message>
        <source>Port Parametre Hatası</source>
        <translation>Port setting error</translation>
    </message>
    <message>
        <source>%1istenen port açık olduğu için kullanılamıyor%2</source>
        <translation>%1: port %2 is in use and cannot be opened</translation>
    </message>
    <message>
        <source>%1istenen port kapalı olduğu için kaptılamıyor%2</source>
        <translation>%1: port %2 is closed already</translation>
    </message>
    <message>
        <source>Adres değeri 5 - 255 aralığında olmalıdır.. </source>
        <translation>The address must be from 5 to 254.</translation>
    </message>
    <message>
        <source>Maxiumum 21 karakter yazabilirsiniz</source>
        <translation>A message line holds at most 21 characters.</translation>
    </message>
    <message>
        <source>Korvel-A1,A2,A3 Test Program</source>
        <translation>Korvel-A1,A2,A3 Test Program</translation>
    </message>
    <message>
        <source>ASN</source>
        <translation>ASN</translation>
    </message>
    <message>
        <source>Ad Soyad</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Adres</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Adres yaz</source>
        <translation>Write Address</translation>
    </message>
    <message>
        <source>Ara</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Aç_kapa</source>
        <translation>Open/Close</translation>
    </message>
    <message>
        <source>Baudrate</source>
        <translation>Baud Rate</translation>
    </message>
    <message>
        <source>Blok</source>
        <translation>Block</translation>
    </message>
    <message>
        <source>Com Port</source>
        <translation>Com Port</translation>
    </message>
    <message>
        <source>Gün</source>
        <translation>Day</translation>
    </message>
    <message>
        <source>Hak</source>
        <translation>Quota</translation>
    </message>
    <message>
        <source>Kanal Seç</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>Kart ID</source>
        <translation>Card ID</translation>
    </message>
    <message>
        <source>Kart Id Sil</source>
        <translation>Delete Card ID</translation>
    </message>
    <message>
        <source>Kart Id Yaz</source>
        <translation>Write Card ID</translation>
    </message>
    <message>
        <source>Kart Oku</source>
        <translation>Read Card</translation>
    </message>
    <message>
        <source>Kart Sayı Oku</source>
        <translation>Card Count</translation>
    </message>
    <message>
        <source>Kart İşlem Yap</source>
        <translation>Send Answer</translation>
    </message>
    <message>
        <source>Key</source>
        <translation>Key</translation>
    </message>
    <message>
        <source>Key Yaz</source>
        <translation>Reading Key</translation>
    </message>
    <message>
        <source>Key_Write</source>
        <translation>Reader Key</translation>
    </message>
    <message>
        <source>Kod Oku</source>
        <translation>Read Code</translation>
    </message>
    <message>
        <source>Kontrol</source>
        <translation>Check</translation>
    </message>
    <message>
        <source>Log Sayı Oku</source>
        <translation>Log Count</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Neden_Write</source>
        <translation>Write Reason</translation>
    </message>
    <message>
        <source>Online Start</source>
        <translation>Online Start</translation>
    </message>
    <message>
        <source>Online Stop</source>
        <translation>Online Stop</translation>
    </message>
    <message>
        <source>Paremetre Yaz</source>
        <translation>Write Lines</translation>
    </message>
    <message>
        <source>Port Ac</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Port Kapa</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Read Data Str</source>
        <translation>Read Text</translation>
    </message>
    <message>
        <source>RolekCekBırak</source>
        <translation>Relay Pull</translation>
    </message>
    <message>
        <source>S.K.T.</source>
        <translation>Expiry</translation>
    </message>
    <message>
        <source>Saatler</source>
        <translation>Times</translation>
    </message>
    <message>
        <source>Sector block Yaz</source>
        <translation>Sector/Block</translation>
    </message>
    <message>
        <source>Sektor</source>
        <translation>Sector</translation>
    </message>
    <message>
        <source>Sektör</source>
        <translation>Sector</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>SendOk</source>
        <translation>Send OK</translation>
    </message>
    <message>
        <source>Tarih Saat Oku</source>
        <translation>Read Clock</translation>
    </message>
    <message>
        <source>Tarih Saat Yaz</source>
        <translation>Write Clock</translation>
    </message>
    <message>
        <source>Timeout</source>
        <translation>Timeout</translation>
    </message>
    <message>
        <source>Tip</source>
        <translation>Typ</translation>
    </message>
    <message>
        <source>Tüm Kart Sil</source>
        <translation>Erase Cards</translation>
    </message>
    <message>
        <source>Tüm Log Sil</source>
        <translation>Erase Logs</translation>
    </message>
    <message>
        <source>Var</source>
        <translation>On</translation>
    </message>
    <message>
        <source>Write Data Str</source>
        <translation>Write Text</translation>
    </message>
    <message>
        <source>WriteKeys</source>
        <translation>Write Keys</translation>
    </message>
    <message>
        <source>Write_Sektor_Blok</source>
        <translation>Write Sector/Block</translation>
    </message>
    <message>
        <source>Yemek Liste Oku</source>
        <translation>Read Meal List</translation>
    </message>
    <message>
        <source>Yemek Liste Yaz</source>
        <translation>Write Meal List</translation>
    </message>
    <message>
        <source>Zaman Yaz</source>
        <translation>Write Time</translation>
    </message>
    <message>
        <source>kod varyok</source>
        <translation>Code Present</translation>
    </message>
    <message>
        <source>Çıkış</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Öğün</source>
        <translation>Meal</translation>
    </message>
    <message>
        <source>Baud Yaz</source>
        <translation>Write Baud</translation>
    </message>
    <message>
        <source>Röle Süresi yaz</source>
        <translation>Relay Time</translation>
    </message>
    <message>
        <source>Logo Göster</source>
        <translation>Show Logo</translation>
    </message>
    <message>
        <source>Saat Kalibrasyon</source>
        <translation>Calibrate Clock</translation>
    </message>
    <message>
        <source>Cihaz Yönü Yaz</source>
        <translation>Write Direction</translation>
    </message>
    <message>
        <source>Çalışma Tipi Yaz</source>
        <translation>Write Mode</translation>
    </message>
    <message>
        <source>Cihaz Tipi Yaz</source>
        <translation>Device Type</translation>
    </message>
    <message>
        <source>AntiPassBack</source>
        <translation>Anti-Passback</translation>
    </message>
    <message>
        <source>AnaKapı</source>
        <translation>Main Door</translation>
    </message>
    <message>
        <source>Tuş Takımı</source>
        <translation>Keypad</translation>
    </message>
    <message>
        <source>Zaman_Kontrol</source>
        <translation>Time Control</translation>
    </message>
    <message>
        <source>Protokol</source>
        <translation>Protocol</translation>
    </message>
    <message>
        <source>Debug Mode</source>
        <translation>Debug Mode</translation>
    </message>
    <message>
        <source>Data Type</source>
        <translation>Data Type</translation>
    </message>
    <message>
        <source>Read Data Hex</source>
        <translation>Read Block</translation>
    </message>
    <message>
        <source>Write Data Hex</source>
        <translation>Write Block</translation>
    </message>
    <message>
        <source>Dec Value</source>
        <translation>Dec Value</translation>
    </message>
    <message>
        <source>Inc Value</source>
        <translation>Inc Value</translation>
    </message>
    <message>
        <source>Write Value</source>
        <translation>Write Value</translation>
    </message>
    <message>
        <source>Read Value</source>
        <translation>Read Value</translation>
    </message>
    <message>
        <source>0.5 sn</source>
        <comment>list item</comment>
        <translation>0.5 s</translation>
    </message>
    <message>
        <source>1 sn</source>
        <comment>list item</comment>
        <translation>1 s</translation>
    </message>
    <message>
        <source>2 sn</source>
        <comment>list item</comment>
        <translation>2 s</translation>
    </message>
    <message>
        <source>3 sn</source>
        <comment>list item</comment>
        <translation>3 s</translation>
    </message>
    <message>
        <source>4 sn</source>
        <comment>list item</comment>
        <translation>4 s</translation>
    </message>
    <message>
        <source>5 sn</source>
        <comment>list item</comment>
        <translation>5 s</translation>
    </message>
    <message>
        <source>6 sn</source>
        <comment>list item</comment>
        <translation>6 s</translation>
    </message>
    <message>
        <source>7 sn</source>
        <comment>list item</comment>
        <translation>7 s</translation>
    </message>
    <message>
        <source>8 sn</source>
        <comment>list item</comment>
        <translation>8 s</translation>
    </message>
    <message>
        <source>9 sn</source>
        <comment>list item</comment>
        <translation>9 s</translation>
    </message>
    <message>
        <source>Logo1</source>
        <comment>list item</comment>
        <translation>Logo1</translation>
    </message>
    <message>
        <source>Logo2</source>
        <comment>list item</comment>
        <translation>Logo2</translation>
    </message>
    <message>
        <source>Logo3</source>
        <comment>list item</comment>
        <translation>Logo3</translation>
    </message>
    <message>
        <source>Logo4</source>
        <comment>list item</comment>
        <translation>Logo4</translation>
    </message>
    <message>
        <source>Logo5</source>
        <comment>list item</comment>
        <translation>Logo5</translation>
    </message>
    <message>
        <source>Logo6</source>
        <comment>list item</comment>
        <translation>Logo6</translation>
    </message>
    <message>
        <source>Logo7</source>
        <comment>list item</comment>
        <translation>Logo7</translation>
    </message>
    <message>
        <source>Logo8</source>
        <comment>list item</comment>
        <translation>Logo8</translation>
    </message>
    <message>
        <source>Giriş</source>
        <comment>list item</comment>
        <translation>In</translation>
    </message>
    <message>
        <source>Çıkış</source>
        <comment>list item</comment>
        <translation>Out</translation>
    </message>
    <message>
        <source>Giriş/Çıkış</source>
        <comment>list item</comment>
        <translation>In/Out</translation>
    </message>
    <message>
        <source>Online</source>
        <comment>list item</comment>
        <translation>Online</translation>
    </message>
    <message>
        <source>Offline</source>
        <comment>list item</comment>
        <translation>Offline</translation>
    </message>
    <message>
        <source>On_Off</source>
        <comment>list item</comment>
        <translation>On_Off</translation>
    </message>
    <message>
        <source>GKS</source>
        <comment>list item</comment>
        <translation>GKS</translation>
    </message>
    <message>
        <source>YKS</source>
        <comment>list item</comment>
        <translation>YKS</translation>
    </message>
    <message>
        <source>PDKS</source>
        <comment>list item</comment>
        <translation>PDKS</translation>
    </message>
    <message>
        <source>OTKP</source>
        <comment>list item</comment>
        <translation>OTKP</translation>
    </message>
    <message>
        <source>STAL</source>
        <comment>list item</comment>
        <translation>STAL</translation>
    </message>
    <message>
        <source>MKOY</source>
        <comment>list item</comment>
        <translation>MKOY</translation>
    </message>
    <message>
        <source>AGKS</source>
        <comment>list item</comment>
        <translation>AGKS</translation>
    </message>
    <message>
        <source>PKS</source>
        <comment>list item</comment>
        <translation>PKS</translation>
    </message>
    <message>
        <source>SKR</source>
        <comment>list item</comment>
        <translation>SKR</translation>
    </message>
    <message>
        <source>Kapalı</source>
        <comment>list item</comment>
        <translation>Off</translation>
    </message>
    <message>
        <source>Genel</source>
        <comment>list item</comment>
        <translation>Global</translation>
    </message>
    <message>
        <source>Yerel</source>
        <comment>list item</comment>
        <translation>Local</translation>
    </message>
    <message>
        <source>Hayır</source>
        <comment>list item</comment>
        <translation>No</translation>
    </message>
    <message>
        <source>Evet</source>
        <comment>list item</comment>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Yok</source>
        <comment>list item</comment>
        <translation>No</translation>
    </message>
    <message>
        <source>Var</source>
        <comment>list item</comment>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Client</source>
        <comment>list item</comment>
        <translation>Client</translation>
    </message>
    <message>
        <source>Server</source>
        <comment>list item</comment>
        <translation>Server</translation>
    </message>
    <message>
        <source>Normal</source>
        <comment>list item</comment>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Debug</source>
        <comment>list item</comment>
        <translation>Debug</translation>
    </message>
    <message>
        <source>8 Hex</source>
        <comment>list item</comment>
        <translation>8 Hex</translation>
    </message>
    <message>
        <source>10 Dec</source>
        <comment>list item</comment>
        <translation>10 Dec</translation>
    </message>
    <message>
        <source>8 Dec</source>
        <comment>list item</comment>
        <translation>8 Dec</translation>
    </message>
    <message>
        <source>10 Hex</source>
        <comment>list item</comment>
        <translation>10 Hex</translation>
    </message>
    <message>
        <source>Com1</source>
        <comment>list item</comment>
        <translation>Com1</translation>
    </message>
    <message>
        <source>Com2</source>
        <comment>list item</comment>
        <translation>Com2</translation>
    </message>
    <message>
        <source>Com3</source>
        <comment>list item</comment>
        <translation>Com3</translation>
    </message>
    <message>
        <source>Com4</source>
        <comment>list item</comment>
        <translation>Com4</translation>
    </message>
    <message>
        <source>Com5</source>
        <comment>list item</comment>
        <translation>Com5</translation>
    </message>
    <message>
        <source>Com6</source>
        <comment>list item</comment>
        <translation>Com6</translation>
    </message>
    <message>
        <source>Com7</source>
        <comment>list item</comment>
        <translation>Com7</translation>
    </message>
    <message>
        <source>Com8</source>
        <comment>list item</comment>
        <translation>Com8</translation>
    </message>
    <message>
        <source>Com9</source>
        <comment>list item</comment>
        <translation>Com9</translation>
    </message>
    <message>
        <source>Com10</source>
        <comment>list item</comment>
        <translation>Com10</translation>
    </message>
    <message>
        <source>WAIT!</source>
        <translation>WAIT!</translation>
    </message>
    <message>
        <source>OK...</source>
        <translation>OK...</translation>
    </message>
    <message>
        <source>ERROR!</source>
        <translation>ERROR!</translation>
    </message>
    <message>
        <source>ERROR_2001</source>
        <translation>ERROR_2001</translation>
    </message>
    <message>
        <source>ERROR 2001</source>
        <translation>ERROR 2001</translation>
    </message>
    <message>
        <source>ERROR 2000</source>
        <translation>ERROR 2000</translation>
    </message>
    <message>
        <source>Tarih-saat: </source>
        <translation>Clock: </translation>
    </message>
    <message>
        <source>Adres değeri 5 - 255 aralığında olmalıdır.</source>
        <translation>The address must be from 5 to 254.</translation>
    </message>
    <message>
        <source>Portu açar.</source>
        <translation>Opens the port.</translation>
    </message>
    <message>
        <source>Portu kapatır.</source>
        <translation>Closes the port.</translation>
    </message>
    <message>
        <source>Programı kapatır.</source>
        <translation>Closes the program.</translation>
    </message>
    <message>
        <source>Adresleri sırayla dener; ilk cevap veren terminalde durur.</source>
        <translation>Tries the addresses in turn; stops at the first terminal that answers.</translation>
    </message>
    <message>
        <source>Bir kez sorgular; bir log kaydını onaylar.</source>
        <translation>Polls once; acknowledges a log record.</translation>
    </message>
    <message>
        <source>Online Stop&apos;a kadar sorgular; kart ve tuş olaylarına cevap kaydı gönderir, log kayıtlarını onaylar.</source>
        <translation>Polls until Online Stop; sends the answer record for card and keypad events and acknowledges log records.</translation>
    </message>
    <message>
        <source>Online izlemeyi durdurur.</source>
        <translation>Stops online monitoring.</translation>
    </message>
    <message>
        <source>15 mesaj satırını sırayla yazar.</source>
        <translation>Writes the 15 message lines in turn.</translation>
    </message>
    <message>
        <source>%1 (kod %2)</source>
        <translation>%1 (code %2)</translation>
    </message>
    <message>
        <source>Terminale bir şey göndermez.</source>
        <translation>Sends nothing to the terminal.</translation>
    </message>
    <message>
        <source>Gönderir: %1</source>
        <translation>Sends: %1</translation>
    </message>
    <message>
        <source>Sabit: %1</source>
        <translation>Fixed: %1</translation>
    </message>
    <message>
        <source>Okur: %1</source>
        <translation>Reads: %1</translation>
    </message>
    <message>
        <source>Boyar: %1</source>
        <translation>Paints: %1</translation>
    </message>
</context>
</TS>
