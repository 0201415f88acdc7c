// The steps for registering the console with each identity provider.

export const setupGuides = {
  entra: {
    title: 'Microsoft Entra ID setup',
    steps: [
      'Entra admin centre → App registrations → New registration.',
      'Add a Web redirect URI using the value shown below.',
      'Copy the Application (client) ID into the Client ID field here.',
      'Certificates & secrets → New client secret → copy the value into this form.',
      'Overview → Endpoints → copy the OpenID Connect metadata document URL, and paste it here without the trailing /.well-known/openid-configuration.',
      'For provisioning: Enterprise applications → your app → Provisioning → set the Tenant URL and Secret Token to the SCIM values below.',
    ],
  },
  okta: {
    title: 'Okta setup',
    steps: [
      'Okta admin → Applications → Create App Integration → OIDC → Web Application.',
      'Add the Sign-in redirect URI shown below.',
      'Copy the Client ID and Client secret into this form.',
      "Use your Okta org URL as the issuer (or the custom authorization server's issuer URL).",
      "For provisioning: the app's Provisioning tab → Configure API Integration → paste the SCIM base URL and token below.",
    ],
  },
};

// No guide for a provider the console does not know.
export function setupGuideFor(provider) {
  return typeof provider === 'string' && Object.hasOwn(setupGuides, provider) ? setupGuides[provider] : null;
}

// Entra calls the SCIM base address its "Tenant URL"; every other provider gets the plain name.
export function provisioningLabel(provider) {
  return provider === 'entra' ? 'Tenant URL' : 'SCIM base URL';
}
