// Validates SPDX 2.3 JSON documents against the SPDX project's JSON schema
// (spdx-2.3.schema.json, JSON Schema draft 2019-09; the copy beside this
// file has the schema's descriptions left out, which validate nothing) with
// ajv, and checks a document's checksums against those of the files. A
// document is valid when the schema takes it, each package's purl
// (externalRefs) is a deb package's of its name and versionInfo, parsed by
// packageurl-js (purl_check.js), and every relationship names elements of
// the document.
//
//   node spdx_validate.js NODE_MODULES SCHEMA valid FILE...    each FILE must validate
//   node spdx_validate.js NODE_MODULES SCHEMA invalid FILE...  each FILE must be rejected
//   node spdx_validate.js NODE_MODULES SCHEMA sums DOC SUMS    DOC's files are those of SUMS
//
// SUMS has a line for each file: its path's bytes, a tab, and its SHA1,
// SHA256 and MD5 in hex, separated by tabs. The path is read as UTF-8, each
// byte that is not valid in it as U+FFFD, as tessary writes paths. Exits 0
// when every file is as expected, 1 when one is not, 2 when ajv or
// packageurl-js cannot be loaded (with how to install them).
'use strict';
const fs = require('fs');
const path = require('path');
const {loadPackageUrl, purlFaults, refFaults} = require(path.join(__dirname, 'purl_check.js'));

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
const PackageURL = loadPackageUrl(modules);

// What the schema leaves unchecked, as a text; '' when all is well.
function packageFaults(doc) {
  const packages = [];
  for (const p of doc.packages || []) {
    for (const r of p.externalRefs || []) {
      if (r.referenceType === 'purl') {
        packages.push({purl: r.referenceLocator, name: p.name, version: p.versionInfo});
      }
    }
  }
  const faults = purlFaults(PackageURL, packages);
  const ids = new Set(['SPDXRef-DOCUMENT']);
  for (const e of [...(doc.files || []), ...(doc.packages || [])]) ids.add(e.SPDXID);
  for (const r of doc.relationships || []) {
    faults.push(...refFaults([r.spdxElementId, r.relatedSpdxElement], ids, 'relationship'));
  }
  return faults.join('; ');
}

const ajv = new Ajv({strict: false, allErrors: true});
addFormats(ajv);
const validate = ajv.compile(JSON.parse(fs.readFileSync(schemaFile, 'utf8')));
let failed = 0;
for (const file of files) {
  let valid, errors = '';
  try {
    const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
    valid = validate(doc);
    if (!valid) errors = JSON.stringify(validate.errors);
    if (valid) errors = packageFaults(doc);
    if (errors) valid = false;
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
