#!/usr/bin/env bash
# Builds a Firebird database through the local server, filled with the mix of a real one:
# integers, dates, timestamps, numerics, short and long texts in several languages, text and
# binary blobs, indices and several tables. The content depends only on the seed, the size and
# the number of extra tables.
#
#   make-database.sh DATABASE SIZE_MB [--seed N] [--tables N] [--fbk FILE] [--kind mixed|ledger|documents]
#
# DATABASE   path of the new database as the server sees it; its directory must be writable
#            by the server's user (firebird). An existing file is refused.
# SIZE_MB    rows are added in batches until the database file reaches this size (at least one
#            small batch).
# --seed N   seed of the content (default 1).
# --tables N adds N small extra tables (default 0); each adds lines to a verbose backup.
# --fbk FILE also writes a backup file of the finished database to FILE (by gbak, client side).
# --kind K   mixed (default): the mix above; ledger: one table of many narrow rows (account
#            codes from a few prefixes, dates, amounts and balances, currency, a short memo,
#            flags), as bookkeeping databases hold them; documents: a document store of large
#            text blobs (tens of KB of sentences), binary blobs (scans: noise with repeated
#            stretches) and indexes on author, title, date and revision.
#
# The server is reached at 127.0.0.1 as SYSDBA with VYN_SYSDBA_PASSWORD (scripts/firebird.sh).
set -euo pipefail

usage() { echo "usage: $0 DATABASE SIZE_MB [--seed N] [--tables N] [--fbk FILE] [--kind mixed|ledger|documents]" >&2; exit 2; }
[ $# -ge 2 ] || usage
database="$1"
size_mb="$2"
shift 2
seed=1
tables=0
fbk=""
kind=mixed
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seed="$2"; shift 2 ;;
    --tables) tables="$2"; shift 2 ;;
    --fbk) fbk="$2"; shift 2 ;;
    --kind) kind="$2"; shift 2 ;;
    *) usage ;;
  esac
done
case "$kind" in mixed|ledger|documents) ;; *) usage ;; esac
for number in "$size_mb" "$seed" "$tables"; do
  [[ "$number" =~ ^[0-9]+$ ]] || usage
done
case "$database" in
  /*) ;;
  *) echo "DATABASE must be an absolute path" >&2; exit 2 ;;
esac
# The path ends up inside SQL text: keep it to plain path characters.
[[ "$database" =~ ^[A-Za-z0-9_./-]+$ ]] || { echo "DATABASE holds unusual characters" >&2; exit 2; }
[ ! -e "$database" ] || { echo "$database already exists" >&2; exit 1; }

password="${VYN_SYSDBA_PASSWORD:-vyn-local-test}"
target_bytes=$((size_mb * 1024 * 1024))
export ISC_USER=SYSDBA ISC_PASSWORD="$password"

run_sql() {
  isql-fb -q -bail -ch UTF8 "127.0.0.1:$database"
}

isql-fb -q -bail -ch UTF8 <<SQL
create database '127.0.0.1:$database' page_size 8192 default character set UTF8;
commit;
SQL

run_sql <<'SQL'
create table words (id integer not null primary key, lang char(2) not null, word varchar(40) not null);
create table sentences (id integer not null primary key, lang char(2) not null, sentence varchar(300) not null);
create table customers (
  id integer not null primary key,
  name varchar(80) not null,
  city varchar(60),
  country char(2),
  born date,
  balance numeric(15, 2),
  rating smallint,
  note varchar(500));
create table orders (
  id bigint not null primary key,
  customer_id integer not null references customers (id),
  ordered timestamp not null,
  amount numeric(18, 4),
  quantity integer,
  status varchar(12),
  remark varchar(1000));
create table documents (
  id integer not null primary key,
  customer_id integer references customers (id),
  lang char(2),
  title varchar(200),
  created date,
  body blob sub_type text,
  content blob sub_type binary);
create index customers_name on customers (name);
create index orders_ordered on orders (ordered);
create descending index orders_amount on orders (amount);
create index documents_lang_created on documents (lang, created);
commit;

insert into words values (0, 'en', 'Anderson');
insert into words values (1, 'en', 'Baker');
insert into words values (2, 'en', 'Clarke');
insert into words values (3, 'de', 'Müller');
insert into words values (4, 'de', 'Schröder');
insert into words values (5, 'de', 'Weiß');
insert into words values (6, 'fr', 'Lefèvre');
insert into words values (7, 'fr', 'Girard');
insert into words values (8, 'ru', 'Иванов');
insert into words values (9, 'ru', 'Смирнова');
insert into words values (10, 'ru', 'Кузнецов');
insert into words values (11, 'el', 'Παπαδόπουλος');
insert into words values (12, 'pl', 'Wójcik');
insert into words values (13, 'pl', 'Łukasik');
insert into words values (14, 'ja', '佐藤');
insert into words values (15, 'ja', '鈴木');
insert into words values (16, 'zh', '王芳');
insert into words values (17, 'cs', 'Dvořák');
insert into words values (18, 'tr', 'Yılmaz');
insert into words values (19, 'es', 'Muñoz');
insert into words values (20, 'en', 'London');
insert into words values (21, 'de', 'München');
insert into words values (22, 'fr', 'Orléans');
insert into words values (23, 'ru', 'Новосибирск');
insert into words values (24, 'el', 'Θεσσαλονίκη');
insert into words values (25, 'pl', 'Kraków');
insert into words values (26, 'ja', '東京');
insert into words values (27, 'zh', '北京');
insert into words values (28, 'cs', 'České Budějovice');
insert into words values (29, 'es', 'Logroño');
insert into words values (30, 'en', 'open');
insert into words values (31, 'en', 'paid');
insert into words values (32, 'en', 'shipped');
insert into words values (33, 'en', 'returned');
insert into sentences values (0, 'en', 'The quarterly report was filed late because the warehouse count did not match the ledger.');
insert into sentences values (1, 'en', 'Please confirm the delivery address before the goods leave the depot on Monday morning.');
insert into sentences values (2, 'de', 'Die Lieferung wurde wegen fehlender Zollpapiere an der Grenze zurückgehalten.');
insert into sentences values (3, 'de', 'Bitte prüfen Sie die Rechnung über 1.250,00 € und bestätigen Sie den Zahlungseingang.');
insert into sentences values (4, 'fr', 'Le client a demandé un échéancier de paiement sur trois mois sans frais supplémentaires.');
insert into sentences values (5, 'fr', 'La réunion de synthèse est reportée à jeudi prochain, même heure, même salle.');
insert into sentences values (6, 'ru', 'Счёт-фактура выставлен повторно, так как в первом экземпляре был указан неверный ИНН.');
insert into sentences values (7, 'ru', 'Отгрузка со склада в Екатеринбурге задерживается до получения предоплаты.');
insert into sentences values (8, 'el', 'Η παραγγελία στάλθηκε με ταχυμεταφορά και αναμένεται να παραδοθεί αύριο το πρωί.');
insert into sentences values (9, 'pl', 'Zamówienie zostało zrealizowane częściowo; brakujące pozycje dośleme w przyszłym tygodniu.');
insert into sentences values (10, 'ja', '請求書の金額に誤りがあったため、訂正版を本日中に再送いたします。');
insert into sentences values (11, 'ja', '倉庫の棚卸しは来週の月曜日から三日間の予定です。');
insert into sentences values (12, 'zh', '客户要求在月底之前完成全部货物的交付并提供发票。');
insert into sentences values (13, 'cs', 'Zákazník žádá o prodloužení splatnosti faktury o čtrnáct dní.');
insert into sentences values (14, 'tr', 'Sipariş gümrükte bekliyor; eksik belgeler tamamlanınca gönderilecek.');
insert into sentences values (15, 'es', 'El pedido se envió con retraso porque el proveedor cambió de almacén sin avisar.');
commit;
SQL

# chunk_sql VAR COUNT: PSQL that sets `chunk` to COUNT * 4 bytes from the generator r, with VAR
# as its loop counter.
chunk_sql() {
  cat <<SQL
      chunk = '';
      $1 = 0;
      while ($1 < $2) do
      begin
        r = mod(r * 48271, 2147483647);
        chunk = chunk || ascii_char(mod(r, 256)) || ascii_char(mod(r / 256, 256))
          || ascii_char(mod(r / 65536, 256)) || ascii_char(mod(r / 16777216, 128));
        $1 = $1 + 1;
      end
SQL
}

# One batch of customers, their orders and documents; content drawn from a Lehmer generator
# whose start depends on the seed and the batch number only.
batch_sql() {
  local first="$1" count="$2" start="$3"
  cat <<SQL
set term ^;
execute block as
  declare r bigint = $start;
  declare i integer = $first;
  declare last_id integer = $((first + count));
  declare k integer;
  declare n integer;
  declare w1 varchar(40);
  declare w2 varchar(40);
  declare city varchar(60);
  declare lang char(2);
  declare s varchar(300);
  declare body blob sub_type text;
  declare chunk varchar(256) character set octets;
  declare content blob sub_type binary;
begin
  while (i < last_id) do
  begin
    r = mod(r * 48271, 2147483647); select word from words where id = mod(:r, 20) into w1;
    r = mod(r * 48271, 2147483647); select word from words where id = mod(:r, 20) into w2;
    r = mod(r * 48271, 2147483647); select word, lang from words where id = 20 + mod(:r, 10) into city, lang;
    r = mod(r * 48271, 2147483647); select sentence from sentences where id = mod(:r, 16) into s;
    insert into customers values (:i, :w1 || ' ' || :w2, :city, upper(:lang),
      dateadd(-mod(:r, 25000) day to date '2005-01-01'), mod(:r, 100000000) / 100.0,
      mod(:r, 11) - 5, :s);
    k = 0;
    while (k < 4) do
    begin
      r = mod(r * 48271, 2147483647);
      select word from words where id = 30 + mod(:r, 4) into w1;
      select sentence from sentences where id = mod(:r / 16, 16) into s;
      insert into orders values (:i * 4 + :k, :i,
        dateadd(mod(:r, 315360000) second to timestamp '2015-01-01 00:00:00'),
        mod(:r, 1000000000) / 10000.0, mod(:r, 500) + 1, :w1,
        iif(mod(:r, 3) = 0, :s || ' ' || :s, :s));
      k = k + 1;
    end
    if (mod(i, 2) = 0) then
    begin
      r = mod(r * 48271, 2147483647);
      n = 20 + mod(r, 40);
      body = '';
      k = 0;
      while (k < n) do
      begin
        r = mod(r * 48271, 2147483647);
        select sentence, lang from sentences where id = mod(:r, 16) into s, lang;
        body = body || s || ascii_char(10);
        k = k + 1;
      end
$(chunk_sql k 32)
      content = '';
      k = 0;
      while (k < 8 + mod(r, 8)) do
      begin
        content = content || chunk;
        k = k + 1;
      end
      insert into documents values (:i, :i, :lang, left(:s, 60),
        dateadd(-mod(:r, 4000) day to date '2025-06-30'), :body, :content);
    end
    i = i + 1;
  end
end^
set term ;^
commit;
SQL
}

# One batch of ledger rows: account codes from a few prefixes, ascending dates, amounts,
# running balances, a currency, a short memo and flags.
ledger_batch_sql() {
  local first="$1" count="$2" start="$3"
  cat <<SQL
set term ^;
execute block as
  declare r bigint = $start;
  declare i bigint = $first;
  declare last_id bigint = $((first + count));
  declare balance numeric(18, 2) = 0;
  declare prefix varchar(5);
  declare memo varchar(24);
begin
  while (i < last_id) do
  begin
    r = mod(r * 48271, 2147483647);
    prefix = decode(mod(r, 6), 0, '4000-', 1, '4010-', 2, '5200-', 3, '6100-', 4, '1200-', '2100-');
    memo = decode(mod(r / 7, 8), 0, 'invoice ' || mod(r, 100000), 1, 'payment', 2, 'transfer',
      3, 'fee', 4, 'refund ' || mod(r, 1000), 5, 'salary', 6, 'rent', 'interest');
    balance = balance + mod(r, 2000001) / 100.0 - 10000;
    insert into ledger values (:i, :prefix || lpad(mod(:r / 13, 10000), 4, '0'),
      dateadd(:i / 400 day to date '2015-01-01'), mod(:r, 2000001) / 100.0 - 10000, :balance,
      decode(mod(:r / 11, 10), 0, 'USD', 1, 'GBP', 'EUR'), :memo, mod(:r / 17, 4));
    i = i + 1;
  end
end^
set term ;^
commit;
SQL
}

# One batch of documents: a long text body, a binary scan and indexed metadata each.
documents_batch_sql() {
  local first="$1" count="$2" start="$3"
  cat <<SQL
set term ^;
execute block as
  declare r bigint = $start;
  declare i integer = $first;
  declare last_id integer = $((first + count));
  declare k integer;
  declare n integer;
  declare m integer;
  declare s varchar(300);
  declare lang char(2);
  declare author varchar(40);
  declare part varchar(8000);
  declare body blob sub_type text;
  declare chunk varchar(256) character set octets;
  declare piece varchar(8192) character set octets;
  declare scan blob sub_type binary;
begin
  -- Blobs grow from long strings, a few appends each: appending to a blob in a loop leaves a
  -- temporary blob per step in the database.
  while (i < last_id) do
  begin
    r = mod(r * 48271, 2147483647);
    select word from words where id = mod(:r, 20) into author;
    n = 100 + mod(r, 400);
    body = '';
    part = '';
    k = 0;
    while (k < n) do
    begin
      r = mod(r * 48271, 2147483647);
      select sentence, lang from sentences where id = mod(:r, 16) into s, lang;
      part = part || s || iif(mod(r, 7) = 0, ascii_char(10), ' ');
      if (char_length(part) > 7600 or k = n - 1) then
      begin
        body = body || part;
        part = '';
      end
      k = k + 1;
    end
    scan = '';
    piece = '';
    k = 0;
    n = 24 + mod(r, 96);
    while (k < n) do
    begin
$(chunk_sql m 64)
      piece = piece || chunk || iif(mod(k, 3) = 0, chunk, '');
      if (octet_length(piece) > 7600 or k = n - 1) then
      begin
        scan = scan || piece;
        piece = '';
      end
      k = k + 1;
    end
    insert into archive_documents values (:i, :author, left(:s, 80) || ' #' || :i,
      dateadd(:i * 37 minute to timestamp '2019-01-01 08:00:00'), mod(:r, 9) + 1, :lang, :body, :scan);
    i = i + 1;
  end
end^
set term ;^
commit;
SQL
}

file_size() { stat -c %s "$database"; }

# fill BATCH_SQL ROWS: batches of ROWS rows from BATCH_SQL until the database file reaches its
# size (at least one batch); leaves the number of rows in `first`.
fill() {
  local make="$1" rows="$2" number=0 start
  first=0
  while :; do
    start=$(( (seed * 7919 + number * 104729) % 2147483646 + 1 ))
    "$make" "$first" "$rows" "$start" | run_sql
    first=$((first + rows))
    number=$((number + 1))
    [ "$(file_size)" -lt "$target_bytes" ] || break
  done
}

write_backup() {
  if [ -n "$fbk" ]; then
    gbak -b -g "127.0.0.1:$database" "$fbk"
    echo "$fbk: $(stat -c %s "$fbk") bytes"
  fi
}

if [ "$kind" = documents ]; then
  run_sql <<'SQL'
create table archive_documents (
  id integer not null primary key,
  author varchar(40) not null,
  title varchar(120) not null,
  filed timestamp not null,
  revision smallint not null,
  lang char(2),
  body blob sub_type text,
  scan blob sub_type binary);
create index archive_documents_author_title on archive_documents (author, title);
create index archive_documents_filed on archive_documents (filed);
create descending index archive_documents_revision on archive_documents (revision);
commit;
SQL
  fill documents_batch_sql 200
  echo "$database: $(file_size) bytes, $first documents"
  write_backup
  exit 0
fi

if [ "$kind" = ledger ]; then
  run_sql <<'SQL'
create table ledger (
  id bigint not null primary key,
  account varchar(12) not null,
  booked date not null,
  amount numeric(15, 2) not null,
  balance numeric(18, 2) not null,
  currency char(3) not null,
  memo varchar(24),
  flags smallint);
create index ledger_account on ledger (account);
commit;
SQL
  fill ledger_batch_sql 50000
  echo "$database: $(file_size) bytes, $first ledger rows"
  write_backup
  exit 0
fi

# About 5 KB of database per customer; batches small enough for a small target.
batch=$(( target_bytes / 5000 / 8 ))
[ "$batch" -ge 50 ] || batch=50
[ "$batch" -le 4000 ] || batch=4000
fill batch_sql "$batch"

if [ "$tables" -gt 0 ]; then
  {
    for t in $(seq 1 "$tables"); do
      printf 'create table extra_%04d (id integer not null primary key, label varchar(40), amount numeric(9, 2), booked date);\n' "$t"
    done
    echo "commit;"
    for t in $(seq 1 "$tables"); do
      printf "insert into extra_%04d values (1, 'Zeile %d — строка', %d.25, date '2024-01-01' + %d);\n" "$t" "$t" "$t" "$t"
    done
    echo "commit;"
  } | run_sql
fi

echo "$database: $(file_size) bytes, $first customers, $tables extra tables"
write_backup
