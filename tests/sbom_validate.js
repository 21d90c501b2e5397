// Validates CycloneDX 1.6 JSON documents with the CycloneDX project's own
// library (@cyclonedx/cyclonedx-library and its JSON schema validator, ajv).
//
//   node sbom_validate.js NODE_MODULES valid FILE...    each FILE must validate
//   node sbom_validate.js NODE_MODULES invalid FILE...  each FILE must be rejected
//
// Exits 0 when every file is as expected, 1 when one is not, 2 when the
// library cannot be loaded (with how to install it).
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, expect, ...files] = process.argv.slice(2);
if (!modules || (expect !== 'valid' && expect !== 'invalid') || files.length === 0) {
  console.error('usage: node sbom_validate.js NODE_MODULES valid|invalid FILE...');
  process.exit(2);
}
let cdx;
try {
  cdx = require(path.join(path.resolve(modules), '@cyclonedx', 'cyclonedx-library'));
} catch (e) {
  console.error(`cannot load @cyclonedx/cyclonedx-library from ${modules}: ${e.message}`);
  console.error('install it with ./build.sh test, which runs npm install into build-npm/');
  process.exit(2);
}

(async () => {
  const validator = new cdx.Validation.JsonStrictValidator(cdx.Spec.Version.v1dot6);
  let failed = 0;
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8');
    let errors;
    try {
      errors = await validator.validate(text);
    } catch (e) {
      if (e instanceof cdx.Validation.MissingOptionalDependencyError) {
        console.error(`the validator lacks a dependency: ${e.message}`);
        process.exit(2);
      }
      // Not JSON at all: the library rejects it by throwing.
      errors = e.message;
    }
    const valid = errors === null;
    if (valid !== (expect === 'valid')) {
      failed++;
      console.error(`FAIL ${file}: expected ${expect}, got ${valid ? 'valid' : 'invalid'}` +
                    (valid ? '' : `: ${JSON.stringify(errors)}`));
    } else {
      console.log(`ok ${file}: ${expect}` + (valid ? '' : `: ${JSON.stringify(errors).slice(0, 200)}`));
    }
  }
  process.exit(failed ? 1 : 0);
})();
