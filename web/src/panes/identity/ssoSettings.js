// The single sign-on configuration as the form reads it and as a save sends it.

export const issuerPlaceholders = {
  entra: 'https://login.microsoftonline.com/{tenant-id}/v2.0',
  okta: 'https://{your-org}.okta.com',
};

// Own keys only: a provider named "constructor" has no placeholder either.
export function issuerPlaceholder(provider) {
  return typeof provider === 'string' && Object.hasOwn(issuerPlaceholders, provider)
    ? issuerPlaceholders[provider]
    : undefined;
}

const text = (value) => (typeof value === 'string' ? value : '');

// The fields the form shows, each in the form it needs whatever the server
// sent: a missing or mistyped text reads as empty, a flag as off, the domains
// as none. A text `provider` is kept as it came, even one the console does not
// know, since the save sends it back (the server judges it); any other is null.
export function readSsoConfig(config) {
  return {
    enabled: config.enabled === true,
    provider: typeof config.provider === 'string' ? config.provider : null,
    issuer: text(config.issuer),
    clientId: text(config.clientId),
    clientSecretSet: config.clientSecretSet === true,
    enforce: config.enforce === true,
    domains: Array.isArray(config.domains) ? config.domains.filter((d) => typeof d === 'string') : [],
    redirectUri: text(config.redirectUri),
    scimBaseUrl: text(config.scimBaseUrl),
  };
}

// What "Save settings" sends: exactly these keys in this order, the secret
// only when one was typed (as typed), so a stored secret is kept and never
// echoed. Nothing else of the loaded object goes back.
export function ssoSaveObject(config, clientSecretText) {
  const form = readSsoConfig(config);
  return {
    enabled: form.enabled,
    provider: form.provider,
    issuer: form.issuer.trim(),
    clientId: form.clientId.trim(),
    ...(clientSecretText !== '' ? { clientSecret: clientSecretText } : {}),
    enforce: form.enforce,
  };
}
