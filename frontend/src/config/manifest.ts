// The application manifest: the product name, the front end's own version and the program
// version it was built for.
import manifest from './app.json';

export const appManifest: { name: string; version: string; runtimeVersion: string } = manifest;
