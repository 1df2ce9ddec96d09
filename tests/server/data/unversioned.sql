-- A course server database as the release before the versioned schema wrote it:
-- its tables and indexes, one account with a course, a video record, its content key
-- and an unfinished upload (touched far ahead, so that housekeeping leaves it).
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  pwd_salt TEXT NOT NULL,
  pwd_hash TEXT NOT NULL,
  pwd_iterations INTEGER NOT NULL,
  quota INTEGER NOT NULL DEFAULT 0,
  upload_type INTEGER NOT NULL DEFAULT 5,
  upload_cfg TEXT NOT NULL DEFAULT '{}',
  settings TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS products(
  account_id INTEGER NOT NULL,
  product_type INTEGER NOT NULL,
  total_count INTEGER NOT NULL DEFAULT 0,
  used_count INTEGER NOT NULL DEFAULT 0,
  outtime_count INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(account_id, product_type));
CREATE TABLE IF NOT EXISTS sessions(
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS configs(
  tkey TEXT PRIMARY KEY,
  value1 TEXT, value2 TEXT, value3 TEXT, value4 TEXT);
CREATE TABLE IF NOT EXISTS nodes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  uuid TEXT NOT NULL,
  parent_uuid TEXT NOT NULL,
  category INTEGER NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  discrible TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL DEFAULT 0,
  on_sale INTEGER NOT NULL DEFAULT 0,
  order_num INTEGER NOT NULL DEFAULT 0,
  file_path TEXT NOT NULL DEFAULT '',
  preimg_uuid TEXT NOT NULL DEFAULT '',
  files_num INTEGER NOT NULL DEFAULT 0,
  files_size INTEGER NOT NULL DEFAULT 0,
  remark1 TEXT NOT NULL DEFAULT '',
  remark2 TEXT NOT NULL DEFAULT '',
  UNIQUE(account_id, uuid));
CREATE INDEX IF NOT EXISTS nodes_parent ON nodes(account_id, parent_uuid);
CREATE TABLE IF NOT EXISTS files(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  uuid TEXT NOT NULL,
  course_uuid TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  md5 TEXT NOT NULL DEFAULT '',
  src_md5 TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  duration INTEGER NOT NULL DEFAULT 0,
  on_sale INTEGER NOT NULL DEFAULT 0,
  discrible TEXT NOT NULL DEFAULT '',
  status INTEGER NOT NULL DEFAULT 0,
  order_num INTEGER NOT NULL DEFAULT 0,
  file_path TEXT NOT NULL DEFAULT '',
  file_type INTEGER NOT NULL DEFAULT 0,
  uto_path TEXT NOT NULL DEFAULT '',
  upload_key TEXT NOT NULL DEFAULT '',
  upload_finished INTEGER NOT NULL DEFAULT 0,
  download_url TEXT NOT NULL DEFAULT '',
  preimg_uuid TEXT NOT NULL DEFAULT '',
  UNIQUE(account_id, uuid));
CREATE INDEX IF NOT EXISTS files_course ON files(account_id, course_uuid);
CREATE TABLE IF NOT EXISTS content_keys(
  account_id INTEGER NOT NULL,
  video_uuid TEXT NOT NULL,
  crypt_key TEXT NOT NULL,
  video_version INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(account_id, video_uuid));
CREATE TABLE IF NOT EXISTS uploads(
  area TEXT NOT NULL,
  key TEXT NOT NULL,
  account_id INTEGER NOT NULL,
  length INTEGER NOT NULL,
  complete INTEGER NOT NULL DEFAULT 0,
  touched_at INTEGER NOT NULL DEFAULT 0,
  digest TEXT,
  PRIMARY KEY(area, key));
CREATE INDEX IF NOT EXISTS uploads_account ON uploads(account_id, key);
CREATE INDEX IF NOT EXISTS files_upload_key ON files(account_id, upload_key);
CREATE INDEX IF NOT EXISTS nodes_category ON nodes(account_id, category);
INSERT INTO accounts(id, name, pwd_salt, pwd_hash, pwd_iterations, quota, upload_type, upload_cfg, settings, created_at)
  VALUES(7, 'legacy', '00', '00', 1000, 1000000, 5, '{}', '{}', 1700000000);
INSERT INTO nodes(account_id, uuid, parent_uuid, category, name)
  VALUES(7, '11111111-1111-1111-1111-111111111111', '0', 8, 'old course');
INSERT INTO files(account_id, uuid, course_uuid, name, size, upload_key)
  VALUES(7, '22222222-2222-2222-2222-222222222222', '11111111-1111-1111-1111-111111111111', 'old video', 5, '7-old');
INSERT INTO content_keys(account_id, video_uuid, crypt_key, video_version, created_at)
  VALUES(7, '22222222-2222-2222-2222-222222222222', 'abcdef', 2001, 1700000000);
INSERT INTO uploads(area, key, account_id, length, complete, touched_at, digest)
  VALUES('upload', '7-old', 7, 5, 0, 4000000000, NULL);
