// Validates SPDX 2.3 JSON documents against the SPDX project's JSON schema
// (spdx-2.3.schema.json, JSON Schema draft 2019-09; the copy beside this
// file has the schema's descriptions left out, which validate nothing) with
// ajv, and checks a document's checksums against those of the files.
//
//   node spdx_validate.js NODE_MODULES SCHEMA valid FILE...    each FILE must validate
//   node spdx_validate.js NODE_MODULES SCHEMA invalid FILE...  each FILE must be rejected
//   node spdx_validate.js NODE_MODULES SCHEMA sums DOC SUMS    DOC's files are those of SUMS
//
// SUMS has a line for each file: its path's bytes, a tab, and its SHA1,
// SHA256 and MD5 in hex, separated by tabs. The path is read as UTF-8, each
// byte that is not valid in it as U+FFFD, as tessary writes paths. Exits 0
// when every file is as expected, 1 when one is not, 2 when ajv cannot be
// loaded (with how to install it).
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, schemaFile, expect, ...files] = process.argv.slice(2);
if (!modules || !schemaFile || !['valid', 'invalid', 'sums'].includes(expect) ||
    files.length === 0 || (expect === 'sums' && files.length !== 2)) {
  console.error('usage: node spdx_validate.js NODE_MODULES SCHEMA valid|invalid FILE...\n' +
                '       node spdx_validate.js NODE_MODULES SCHEMA sums DOC SUMS');
  process.exit(2);
}

if (expect === 'sums') {
  const [docFile, sumsFile] = files;
  const doc = JSON.parse(fs.readFileSync(docFile, 'utf8'));
  const want = new Map();
  for (const line of fs.readFileSync(sumsFile, 'utf8').split('\n')) {
    if (line === '') continue;
    const [name, sha1, sha256, md5] = line.split('\t');
    want.set('./' + name, JSON.stringify({SHA1: sha1, SHA256: sha256, MD5: md5}));
  }
  let failed = 0;
  const seen = new Set();
  for (const file of doc.files) {
    const got = {};
    for (const c of file.checksums) got[c.algorithm] = c.checksumValue;
    const text = JSON.stringify({SHA1: got.SHA1, SHA256: got.SHA256, MD5: got.MD5});
    if (want.get(file.fileName) !== text) {
      failed++;
      console.error(`FAIL ${docFile}: ${file.fileName}: ${text}, the file has ` +
                    `${want.get(file.fileName) || 'no such file'}`);
    }
    seen.add(file.fileName);
  }
  for (const name of want.keys()) {
    if (!seen.has(name)) {
      failed++;
      console.error(`FAIL ${docFile}: no file ${name}`);
    }
  }
  if (!failed) console.log(`ok ${docFile}: the checksums of ${seen.size} files`);
  process.exit(failed ? 1 : 0);
}

let Ajv, addFormats;
try {
  Ajv = require(path.join(path.resolve(modules), 'ajv', 'dist', '2019'));
  addFormats = require(path.join(path.resolve(modules), 'ajv-formats'));
} catch (e) {
  console.error(`cannot load ajv and ajv-formats from ${modules}: ${e.message}`);
  console.error('install them with ./build.sh test, which runs npm install into build-npm/');
  process.exit(2);
}
const ajv = new Ajv({strict: false, allErrors: true});
addFormats(ajv);
const validate = ajv.compile(JSON.parse(fs.readFileSync(schemaFile, 'utf8')));
let failed = 0;
for (const file of files) {
  let valid, errors = '';
  try {
    valid = validate(JSON.parse(fs.readFileSync(file, 'utf8')));
    if (!valid) errors = JSON.stringify(validate.errors);
  } catch (e) {
    valid = false;
    errors = e.message;
  }
  if (valid !== (expect === 'valid')) {
    failed++;
    console.error(`FAIL ${file}: expected ${expect}, got ${valid ? 'valid' : 'invalid'}` +
                  (valid ? '' : `: ${errors}`));
  } else {
    console.log(`ok ${file}: ${expect}` + (valid ? '' : `: ${errors.slice(0, 200)}`));
  }
}
process.exit(failed ? 1 : 0);
